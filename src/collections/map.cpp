// Map operations and the lazy walk over a map's live table.
#include "collections/map.h"

#include "collections/map_types.h"
#include "kernel/key_value.h"
#include "types/type.h"

#include <exception>

namespace orvek {

Map::Map(Type* mapType, KeyKind kind) noexcept
    : mapType_(mapType)
    , items_(mapItems(kind))
    , kind_(kind) {
    markHoldsValues();
}

void Map::visitHeld(HeldVisitor& v) const {
    std::lock_guard lock(mu_);
    table_.forEach([&v](const Table::Entry& e) {
        if (Object* o = e.key.heapObject()) v.visit(o);
        if (Object* o = e.value.heapObject()) v.visit(o);
    });
}

const Value& Map::coerceKey(const Value& key) const {
    if (kind_ == KeyKind::Text && !key.isStr())
        raisef("StringList.setCoerceFromAnyFn: expected string, got %T", key);
    return key;
}

void Map::put(const Value& key, Value value) {
    const Value& k = coerceKey(key);
    if (!putHashed(k, keyHash(k), value)) raiseTooManyItems(hostTypeName());
}

bool Map::tryGet(const Value& key, Value& out) const {
    const Value& k = coerceKey(key);
    return findHashed(k, keyHash(k), out);
}

Value Map::get(const Value& key) const {
    Value v;
    if (!tryGet(key, v)) raisef("Map.Get: key %v not found", key);
    return v;
}

bool Map::has(const Value& key) const {
    const Value& k = coerceKey(key);
    return hasHashed(k, keyHash(k));
}

void Map::remove(const Value& key) {
    const Value& k = coerceKey(key);
    const uint32_t h = keyHash(k);
    Table::Entry removed;
    std::lock_guard lock(mu_);
    table_.erase(k, h, removed);
    // `removed` is destroyed after the lock guard, which was made after it.
}

void Map::clear() {
    Table::Entries removed;
    std::lock_guard lock(mu_);
    table_.clear(removed);
}

int32_t Map::len() const {
    std::lock_guard lock(mu_);
    return table_.len();
}

Value Map::getIter() {
    return Value::of(makeRef<MapIterator>(Ref<Map>(this)));
}

std::string Map::hostTypeName() const {
    return kind_ == KeyKind::Text ? "StringMap" : "Map";
}

MapIterator::MapIterator(Ref<Map> map)
    : map_(std::move(map))
    , walk_(map_->mu_, map_->table_) { }

bool MapIterator::getNext() {
    // The previous entry's key and value are released outside the map's lock.
    Value oldKey = std::move(key_);
    Value oldValue = std::move(value_);
    hasValue_ = walk_.next([this](const Map::Table::Entry& e) {
        key_ = e.key;
        value_ = e.value;
    });
    return hasValue_;
}

Value MapIterator::current() {
    if (!hasValue_) raiseUndefinedIteratorState();
    return Value::of(makeRef<KeyValue>(key_, value_));
}

Ref<Map> newAnyMap() {
    return makeRef<Map>(mapType(Map::KeyKind::Any), Map::KeyKind::Any);
}

Ref<Map> newStringMap() {
    return makeRef<Map>(mapType(Map::KeyKind::Text), Map::KeyKind::Text);
}

void raiseUndefinedIteratorState() {
    raise("Current() called on undefined iterator state. Call GetNext() successfully first.");
}

bool Map::takesKey(const Value& key) const noexcept {
    return mapType_ && mapType_->ownItems() == items_ && (kind_ != KeyKind::Text || key.isStr());
}

// The three direct item words do what tryGet, has and put do, on a key that takesKey found
// needs no conversion: these are the commonest map operations of a program.
bool Map::fastGet(Value& keyInOut) noexcept {
    if (!takesKey(keyInOut)) return false;
    Value v;
    if (!findHashed(keyInOut, keyHash(keyInOut), v)) return false;
    // The key is released after the lock.
    keyInOut = std::move(v);
    return true;
}

bool Map::fastHas(Value& keyInOut) noexcept {
    if (!takesKey(keyInOut)) return false;
    keyInOut = Value::ofBool(hasHashed(keyInOut, keyHash(keyInOut)));
    return true;
}

// A map without room, or whose table cannot grow, answers false with the map, the key and the
// value as they were, so that the long way faults naming the map or asks again.
bool Map::fastPut(Value& key, Value& v) noexcept {
    if (!takesKey(key)) return false;
    const uint32_t h = keyHash(key);
    // The replaced value comes back into `v` and is released by the caller, after the lock.
    try {
        return putHashed(std::move(key), h, v);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace orvek
