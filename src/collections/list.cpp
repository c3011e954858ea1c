// The list operations, made once for every element kind. Every check comes before any change,
// so a failed operation leaves the list as it was.
#include "collections/list.h"

#include "kernel/random_source.h"
#include "kernel/store_room.h"
#include "types/type.h"

#include <algorithm>
#include <new>
#include <type_traits>

namespace orvek {

void raiseListIndex(int32_t i, int32_t len) {
    raisef("List: index %d out of range for len %d", i, len);
}

void checkListRequest(int32_t n, size_t itemBytes, std::string_view who, std::string_view what) {
    if (n < 0) raisef("%s: %s must be >= 0", who, what);
    if (static_cast<size_t>(n) > kMaxListRequestBytes / itemBytes)
        raisef("%s: %s %d is too large", who, what, n);
}

namespace {

// Runs a step that allocates, turning a refused allocation into an orderly fault; inside a
// word's StoreRoom (kernel/store_room.h) the step is asked for once more after a collection
// first.
template <class F> void allocating(std::string_view who, int32_t n, F&& step) {
    try {
        askForStore(step);
    } catch (const std::bad_alloc&) {
        raisef("%s: cannot allocate room for %d items", who, n);
    } catch (const std::length_error&) {
        raisef("%s: cannot allocate room for %d items", who, n);
    }
}

} // namespace

template <ElemKind K>
Ref<List<K>> List<K>::withCapacity(Type* listType, int32_t n, std::string_view who) {
    checkListRequest(n, sizeof(Item), who, "capacity");
    auto list = makeRef<List>(listType);
    allocating(who, n, [&] { list->items_.reserve(static_cast<size_t>(n)); });
    return list;
}

template <ElemKind K>
Ref<List<K>> List<K>::withLen(Type* listType, int32_t n, std::string_view who) {
    checkListRequest(n, sizeof(Item), who, "length");
    auto list = makeRef<List>(listType);
    allocating(who, n, [&] {
        fillFresh(static_cast<uint64_t>(n) * sizeof(Item),
            [&] { list->items_.resize(static_cast<size_t>(n), Traits::zero()); });
    });
    return list;
}

template <ElemKind K> void List<K>::checkIndex(int32_t i) const {
    if (i < 0 || i >= count()) raiseListIndex(i, count());
}

template <ElemKind K> void List<K>::raiseFull() const {
    raiseTooManyItems(hostTypeName());
}

template <ElemKind K> std::string List<K>::hostTypeName() const {
    return listType_ ? listType_->name() : std::string(Traits::kName);
}

template <ElemKind K> auto List<K>::at(int32_t i) const -> Item {
    ListGuard g(this->mu_);
    checkIndex(i);
    return items_[static_cast<size_t>(i)];
}

template <ElemKind K> Value List<K>::atAsAny(int32_t i) const {
    return Traits::get(at(i));
}

// The item put in comes out of x with the one it replaces, which the caller releases after
// the guard.
template <ElemKind K> void List<K>::put(int32_t i, Item x) {
    ListGuard g(this->mu_);
    checkIndex(i);
    std::swap(items_[static_cast<size_t>(i)], x);
}

template <ElemKind K> void List<K>::putFromAny(int32_t i, const Value& v) {
    {
        ListGuard g(this->mu_);
        checkIndex(i);
    }
    put(i, Traits::set(v));
}

template <ElemKind K> void List<K>::appendHeld(Item& x) {
    checkRoomForOne();
    items_.push_back(std::move(x));
}

template <ElemKind K> void List<K>::append(Item x) {
    ListGuard g(this->mu_);
    appendHeld(x);
}

template <ElemKind K> void List<K>::appendFromAny(const Value& v) {
    append(Traits::set(v));
}

template <ElemKind K> void List<K>::appendAll(std::span<const Item> xs) {
    ListGuard g(this->mu_);
    checkRoomFor(xs.size());
    items_.insert(items_.end(), xs.begin(), xs.end());
}

template <ElemKind K> void List<K>::insertAt(int32_t i, Item x) {
    ListGuard g(this->mu_);
    if (i == count()) {
        appendHeld(x);
        return;
    }
    checkIndex(i);
    checkRoomForOne();
    items_.insert(items_.begin() + i, std::move(x));
}

template <ElemKind K> void List<K>::insertAtFromAny(int32_t i, const Value& v) {
    {
        ListGuard g(this->mu_);
        if (i != count()) checkIndex(i);
    }
    insertAt(i, Traits::set(v));
}

template <ElemKind K> void List<K>::deleteAt(int32_t i) {
    [[maybe_unused]] Item gone;
    ListGuard g(this->mu_);
    if (i < 0 || i >= count()) {
        raisef("List.DeleteAt: index %d out of range for len %d", i, count());
    }
    gone = std::move(items_[static_cast<size_t>(i)]);
    items_.erase(items_.begin() + i);
}

template <ElemKind K> int32_t List<K>::findFromAny(const Value& v) const {
    for (size_t i = 0; i < items_.size(); i++) {
        if (itemValuesEqual(Traits::get(items_[i]), v)) return static_cast<int32_t>(i);
    }
    return -1;
}

template <ElemKind K> bool List<K>::hasItem(const Value& v) const {
    ListGuard g(this->mu_);
    return findFromAny(v) >= 0;
}

template <ElemKind K> bool List<K>::deleteItemFromAny(const Value& v) {
    [[maybe_unused]] Item gone;
    ListGuard g(this->mu_);
    const int32_t i = findFromAny(v);
    if (i < 0) return false;
    gone = std::move(items_[static_cast<size_t>(i)]);
    items_.erase(items_.begin() + i);
    return true;
}

// A list of values gives its items to a vector released after the guard; a list of numbers
// keeps its room.
template <ElemKind K> void List<K>::clear() {
    std::vector<Item> gone;
    ListGuard g(this->mu_);
    if constexpr (std::is_trivially_destructible_v<Item>) {
        items_.clear();
    } else {
        gone.swap(items_);
    }
}

template <ElemKind K> void List<K>::enqueue(Item x) {
    insertAt(0, std::move(x));
}

template <ElemKind K> auto List<K>::dequeue() -> Item {
    ListGuard g(this->mu_);
    if (items_.empty()) raise("List.Dequeue: list is empty");
    Item x = std::move(items_.back());
    items_.pop_back();
    return x;
}

template <ElemKind K> auto List<K>::peek() const -> Item {
    ListGuard g(this->mu_);
    if (items_.empty()) raise("List.Peek: list is empty");
    return items_.back();
}

// Fisher-Yates from the end, so every order is equally likely.
template <ElemKind K> void List<K>::shuffle() {
    ListGuard g(this->mu_);
    for (size_t i = items_.size(); i > 1; i--) {
        const size_t j = randomUpTo(static_cast<uint32_t>(i - 1));
        std::swap(items_[i - 1], items_[j]);
    }
}

template <ElemKind K> void List<K>::sort() requires ElemTraits<K>::kOrdered {
    // The explicit instantiations below must not instantiate this member where its constraint
    // is false, and g++ does not; clang 14 does, so the body names `less` only where it exists.
    if constexpr (Traits::kOrdered) {
        ListGuard g(this->mu_);
        std::sort(items_.begin(), items_.end(), &Traits::less);
    }
}

template <ElemKind K> Value List<K>::getIter() {
    return Value::of(makeRef<ListIterator<K>>(this->itemsCopy()));
}

template <ElemKind K> Value ListIterator<K>::current() {
    if (index_ < 0 || index_ >= static_cast<int32_t>(items_.size()))
        raiseListIndex(index_, static_cast<int32_t>(items_.size()));
    return ElemTraits<K>::get(items_[static_cast<size_t>(index_)]);
}

#define ORVEK_LIST_KIND(K)                                                                         \
    template class List<ElemKind::K>;                                                              \
    template class ListIterator<ElemKind::K>;
ORVEK_LIST_KIND(Any)
ORVEK_LIST_KIND(Text)
ORVEK_LIST_KIND(Int8)
ORVEK_LIST_KIND(Int16)
ORVEK_LIST_KIND(Int32)
ORVEK_LIST_KIND(Int)
ORVEK_LIST_KIND(Byte)
ORVEK_LIST_KIND(Uint16)
ORVEK_LIST_KIND(Uint32)
ORVEK_LIST_KIND(Uint)
ORVEK_LIST_KIND(Float32)
ORVEK_LIST_KIND(TextPair)
#undef ORVEK_LIST_KIND

} // namespace orvek
