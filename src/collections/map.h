// The hash maps of the language: Map, whose keys are any values, and StringMap, whose keys
// are texts; both hold any values. Walking a map yields a KeyValue per entry, lazily, over the
// live table. Every operation takes the map's own lock for its own run only, so tasks that
// share a map cannot corrupt it; nothing is released and no language code runs under it.
#pragma once

#include "collections/key_table.h"
#include "kernel/iterator.h"
#include "kernel/map_items.h"
#include "kernel/spin_lock.h"

#include <mutex>

namespace orvek {

class Type;
class ItemsMetadata;

class Map final : public MapItems, public Iterable {
public:
    enum class KeyKind : uint8_t { Any, Text };
    using Table = KeyTable<Value>;

    Map(Type* mapType, KeyKind kind) noexcept;

    KeyKind keyKind() const noexcept { return kind_; }
    // The key a language value stands for: any value, or for a StringMap only a String
    // ("StringList.setCoerceFromAnyFn: expected string, got %T").
    const Value& coerceKey(const Value& key) const;

    // Each converts the key before it touches the table, so a refused key changes nothing.
    void put(const Value& key, Value value);
    // The value under the key, or the fault "Map.Get: key %v not found".
    Value get(const Value& key) const;
    bool tryGet(const Value& key, Value& out) const;
    bool has(const Value& key) const;
    // Removes the key's entry; an absent key is no error.
    void remove(const Value& key);
    void clear();
    int32_t len() const;

    // The short way of the run loop and of member dispatch to the item words (MapItems).
    bool fastGet(Value& keyInOut) noexcept override;
    bool fastHas(Value& keyInOut) noexcept override;
    bool fastPut(Value& key, Value& v) noexcept override;

    Value getIter() override;
    Iterable* asIterable() override { return this; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override { return mapType_; }
    std::string hostTypeName() const override;
    void visitHeld(HeldVisitor& v) const override;
    bool holdsNothing() const noexcept override {
        std::unique_lock lock(mu_, std::try_to_lock);
        return lock && table_.len() == 0;
    }
    void dropHeld() override { clear(); }

private:
    friend class MapIterator;

    // Whether the direct item words may serve this key: the map's type still has the item
    // accessors it was made with, and the key is of the map's kind.
    bool takesKey(const Value& key) const noexcept;

    // The table steps under the lock, for a key already converted and its hash; a value taken
    // out is released by the caller, after the lock.
    bool findHashed(const Value& k, uint32_t h, Value& out) const noexcept {
        std::lock_guard lock(mu_);
        const int32_t idx = table_.find(k, h);
        if (idx < 0) return false;
        out = table_.entryAt(idx).value;
        return true;
    }
    bool hasHashed(const Value& k, uint32_t h) const noexcept {
        std::lock_guard lock(mu_);
        return table_.find(k, h) >= 0;
    }
    // Stores v under the key (moved into a new entry when passed as an rvalue); the value it
    // replaces comes back in v. False, with nothing changed, for a new key that the map has no
    // room for.
    template <class K> bool putHashed(K&& k, uint32_t h, Value& v) {
        std::lock_guard lock(mu_);
        const auto [idx, added] = table_.insert(std::forward<K>(k), h);
        if (idx < 0) return false;
        std::swap(table_.entryAt(idx).value, v);
        return true;
    }

    Type* mapType_;
    // The item accessors of the map's type when the map was made.
    const ItemsMetadata* items_;
    KeyKind kind_;
    mutable SpinLock mu_;
    Table table_;
};

// One walk over a map: each successful getNext takes the key and value of the next entry not
// yet produced; current makes a new KeyValue of them.
class MapIterator final : public Object, public Iterator {
public:
    explicit MapIterator(Ref<Map> map);

    bool getNext() override;
    Value current() override;
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "MapIterator"; }

private:
    Ref<Map> map_;
    TableWalk<Value> walk_;
    Value key_;
    Value value_;
    bool hasValue_ = false;
};

Ref<Map> newAnyMap();
Ref<Map> newStringMap();

// The fault of current() on an iterator that stands on no entry.
[[noreturn]] void raiseUndefinedIteratorState();

} // namespace orvek
