// The atomic lists: a generic list behind one mutex of its own, for lists that several threads
// share. Every operation holds the mutex for its own run only and releases it on every way
// out, a fault included; none calls language code while it holds it.
#pragma once

#include "collections/list.h"

#include <mutex>

namespace orvek {

template <ElemKind K> class AtomicList final : public Object, public Iterable {
public:
    using Traits = ElemTraits<K>;
    using Item = typename Traits::Item;
    static constexpr Kind kObjectKind = atomicListKind(K);
    static constexpr std::string_view kHostName
        = K == ElemKind::Any ? "AtomicList" : "AtomicStringList";

    explicit AtomicList(Type* listType) noexcept
        : Object(kObjectKind)
        , list_(listType) {
        if constexpr (K == ElemKind::Any) markHoldsValues();
    }

    static Ref<AtomicList> withCapacity(Type* listType, int32_t n, std::string_view who);
    static Ref<AtomicList> withLen(Type* listType, int32_t n, std::string_view who);

    int32_t len() const {
        return locked([](const List<K>& l) { return l.len(); });
    }
    Item at(int32_t i) const {
        return locked([i](const List<K>& l) { return l.at(i); });
    }
    Value atAsAny(int32_t i) const {
        return locked([i](const List<K>& l) { return l.atAsAny(i); });
    }
    void put(int32_t i, Item x) {
        locked([&](List<K>& l) { l.put(i, std::move(x)); });
    }
    void putFromAny(int32_t i, const Value& v) {
        locked([&](List<K>& l) { l.putFromAny(i, v); });
    }
    void append(Item x) {
        locked([&](List<K>& l) { l.append(std::move(x)); });
    }
    void appendFromAny(const Value& v) {
        locked([&](List<K>& l) { l.appendFromAny(v); });
    }
    void insertAt(int32_t i, Item x) {
        locked([&](List<K>& l) { l.insertAt(i, std::move(x)); });
    }
    void insertAtFromAny(int32_t i, const Value& v) {
        locked([&](List<K>& l) { l.insertAtFromAny(i, v); });
    }
    void deleteAt(int32_t i) {
        locked([i](List<K>& l) { l.deleteAt(i); });
    }
    bool hasItem(const Value& v) const {
        return locked([&](const List<K>& l) { return l.hasItem(v); });
    }
    bool deleteItemFromAny(const Value& v) {
        return locked([&](List<K>& l) { return l.deleteItemFromAny(v); });
    }
    void clear() {
        locked([](List<K>& l) { l.clear(); });
    }
    void enqueue(Item x) {
        locked([&](List<K>& l) { l.enqueue(std::move(x)); });
    }
    Item dequeue() {
        return locked([](List<K>& l) { return l.dequeue(); });
    }
    Item peek() const {
        return locked([](const List<K>& l) { return l.peek(); });
    }
    void shuffle() {
        locked([](List<K>& l) { l.shuffle(); });
    }
    // sortAtomicOrderedList: the sort of the guarded list, under the lock.
    void sort() requires Traits::kOrdered {
        std::lock_guard lock(mu_);
        list_.sort();
    }

    // What the cycle collector asks, under the lock; the items dropped go after it.
    void visitHeld(HeldVisitor& v) const override {
        std::lock_guard lock(mu_);
        static_cast<const Object&>(list_).visitHeld(v);
    }
    void dropHeld() override {
        std::vector<Item> gone;
        std::lock_guard lock(mu_);
        gone.swap(list_.items());
    }

    // The copy is taken under the lock; the walk then needs none.
    Value getIter() override {
        std::vector<Item> copy = locked([](const List<K>& l) { return l.items(); });
        return Value::of(makeRef<ListIterator<K>>(std::move(copy)));
    }
    bool isTyped() const override { return true; }
    Type* orvekType() const override { return list_.listType(); }
    std::string hostTypeName() const override { return list_.hostTypeName(); }
    Iterable* asIterable() override { return this; }
    int hasItemFromAny(const Value& v) const override { return hasItem(v) ? 1 : 0; }

private:
    static Ref<AtomicList> adopt(Type* listType, List<K>& made);
    // Runs one operation on the guarded list while holding the lock; the guard releases it
    // on every way out, a fault included.
    template <class F> decltype(auto) locked(F&& op) {
        std::lock_guard lock(mu_);
        return op(list_);
    }
    template <class F> decltype(auto) locked(F&& op) const {
        std::lock_guard lock(mu_);
        return op(list_);
    }

    mutable std::mutex mu_;
    List<K> list_;
};

using AtomicAnyList = AtomicList<ElemKind::Any>;
using AtomicStringList = AtomicList<ElemKind::Text>;

} // namespace orvek
