// The generic list: one growable, ordered array of items stored at their element kind's own
// width (a ByteList of n bytes holds n bytes), the language type it reports, and the list
// operations with their index rules and messages. A list is for one thread at a time; each
// operation holds the list's guard (kernel/list_items.h) so that two threads that change one
// at once cannot corrupt it. The lists meant for sharing are in atomic_list.h.
#pragma once

#include "collections/list_elements.h"
#include "kernel/item_bound.h"
#include "kernel/iterator.h"

#include <span>
#include <vector>

namespace orvek {

class Type;

// The largest storage one constructor may ask for up front; a larger capacity or length is
// refused with a fault before anything is allocated.
inline constexpr size_t kMaxListRequestBytes = size_t {1} << 30;

template <ElemKind K>
class List final : public ListItems<typename ElemTraits<K>::Item>, public Iterable {
public:
    using Traits = ElemTraits<K>;
    using Item = typename Traits::Item;
    using Kind = Object::Kind;
    // What the receiver test of the list words looks for, and the name it gives.
    static constexpr Kind kObjectKind = plainListKind(K);
    static constexpr std::string_view kHostName = Traits::kName;

    explicit List(Type* listType) noexcept
        : ListItems<Item>(kObjectKind)
        , listType_(listType) {
        // Only a list of any values can hold a container; a list of texts never closes a cycle.
        if constexpr (K == ElemKind::Any) this->markHoldsValues();
    }

    // A list reporting the type, empty with room for n items or holding n zero items. `who`
    // names the constructor in the faults: "%s: capacity must be >= 0" and the like.
    static Ref<List> withCapacity(Type* listType, int32_t n, std::string_view who);
    static Ref<List> withLen(Type* listType, int32_t n, std::string_view who);

    int32_t len() const noexcept {
        ListGuard g(this->mu_);
        return count();
    }
    using ListItems<Item>::items;
    using ListItems<Item>::itemsCopy;
    // Runs op on the items under the guard, for host code that reads or changes them in more
    // than one step; op runs no language code.
    template <class F> decltype(auto) withItems(F&& op) {
        ListGuard g(this->mu_);
        return op(items_);
    }
    template <class F> decltype(auto) withItems(F&& op) const {
        ListGuard g(this->mu_);
        return op(static_cast<const std::vector<Item>&>(items_));
    }
    // Runs op on the items under the guard and, when it answers false, appends x in the same
    // step: a look-up and the append it decides on are one step, so two threads that look for
    // one absent item add it once. Answers what op answered; op runs no language code.
    template <class F> bool updateOrAppend(F&& op, Item x) {
        ListGuard g(this->mu_);
        if (op(items_)) return true;
        appendHeld(x);
        return false;
    }
    Type* listType() const noexcept { return listType_; }

    Item at(int32_t i) const;
    Value atAsAny(int32_t i) const;
    void put(int32_t i, Item x);
    void putFromAny(int32_t i, const Value& v);
    void append(Item x);
    void appendFromAny(const Value& v);
    // Appends copies of the items in one step: all of them, or none past the bound. The items
    // must not lie in the list's own storage, which the append may move.
    void appendAll(std::span<const Item> xs);
    void insertAt(int32_t i, Item x);
    void insertAtFromAny(int32_t i, const Value& v);
    void deleteAt(int32_t i);
    bool hasItem(const Value& v) const;
    bool deleteItemFromAny(const Value& v);
    void clear();
    void enqueue(Item x);
    Item dequeue();
    Item peek() const;
    void shuffle();
    // Ascending by the element kind's own order; not stable.
    void sort() requires ElemTraits<K>::kOrdered;

    Value getIter() override;
    bool isTyped() const override { return true; }
    Type* orvekType() const override { return listType_; }
    std::string hostTypeName() const override;
    Iterable* asIterable() override { return this; }
    int hasItemFromAny(const Value& v) const override { return hasItem(v) ? 1 : 0; }
    int32_t anyListLength() const override { return K == ElemKind::Any ? len() : -1; }

private:
    int32_t count() const noexcept { return static_cast<int32_t>(items_.size()); }
    // The steps below run under the guard their caller holds.
    void checkIndex(int32_t i) const;
    // Refuses one or n more items past the bound of a length (kernel/item_bound.h), naming the
    // type; the test of one item is inline, since every append makes it.
    void checkRoomForOne() const {
        if (items_.size() >= static_cast<size_t>(itemBound())) [[unlikely]]
            raiseFull();
    }
    void checkRoomFor(size_t n) const {
        if (uint64_t {items_.size()} + n > static_cast<uint64_t>(itemBound())) [[unlikely]]
            raiseFull();
    }
    [[noreturn]] __attribute__((cold, noinline)) void raiseFull() const;
    void appendHeld(Item& x);
    int32_t findFromAny(const Value& v) const;

    using ListItems<Item>::items_;
    Type* listType_;
};

// Walks a copy of the items taken when it was made, so changes to the list never reach it.
template <ElemKind K> class ListIterator final : public Object, public Iterator {
public:
    using Item = typename ElemTraits<K>::Item;
    explicit ListIterator(std::vector<Item> items)
        : items_(std::move(items)) { }
    Value current() override;
    bool getNext() override {
        if (index_ + 1 >= static_cast<int32_t>(items_.size())) return false;
        index_++;
        return true;
    }
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "ListIterator"; }

private:
    std::vector<Item> items_;
    int32_t index_ = -1;
};

using AnyList = List<ElemKind::Any>;
using StringList = List<ElemKind::Text>;
using Int8List = List<ElemKind::Int8>;
using Int16List = List<ElemKind::Int16>;
using Int32List = List<ElemKind::Int32>;
using IntList = List<ElemKind::Int>;
using ByteList = List<ElemKind::Byte>;
using Uint16List = List<ElemKind::Uint16>;
using Uint32List = List<ElemKind::Uint32>;
using UintList = List<ElemKind::Uint>;
using Float32List = List<ElemKind::Float32>;
using StringKeyValueList = List<ElemKind::TextPair>;

// The index rule's fault, "List: index %d out of range for len %d".
[[noreturn]] void raiseListIndex(int32_t i, int32_t len);
// Refuses a negative count or one whose storage is larger than a constructor may ask for.
void checkListRequest(int32_t n, size_t itemBytes, std::string_view who, std::string_view what);

} // namespace orvek
