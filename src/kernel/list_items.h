// The items of the plain lists as the run loop reads and writes them by ordinal. The list types
// belong to the collections, but `@()` and `!()` right after a stack selection run inline in
// the run loop, so the kernel fixes what that needs: the element kinds, the object kinds that
// name them, and the storage every plain list keeps its items in. Everything the short way does
// not take (a bad index or value, an atomic list, another receiver) answers false and goes the
// long way through member dispatch, which raises the faults; both ways give the same results.
#pragma once

#include "kernel/spin_lock.h"
#include "kernel/thread_sharing.h"
#include "kernel/value.h"

#include <cstdint>
#include <mutex>
#include <type_traits>
#include <vector>

namespace orvek {

enum class ElemKind : uint8_t {
    Any,
    Text,
    Int8,
    Int16,
    Int32,
    Int,
    Byte,
    Uint16,
    Uint32,
    Uint,
    Float32,
    TextPair,
};

constexpr Object::Kind plainListKind(ElemKind k) noexcept {
    return static_cast<Object::Kind>(
        static_cast<uint8_t>(Object::Kind::PlainListBase) + static_cast<uint8_t>(k));
}

constexpr Object::Kind atomicListKind(ElemKind k) noexcept {
    return static_cast<Object::Kind>(
        static_cast<uint8_t>(Object::Kind::AtomicListBase) + static_cast<uint8_t>(k));
}

// A plain list holds its lock for one operation once threads may share the list. A plain list is
// meant for one thread at a time (the atomic lists are for sharing).
using ListGuard = ShareGuard<>;

// The storage of a plain list whose items are of type Item; the list of each element kind
// derives from it and reports its kind. Every operation holds the guard for its own run only,
// never while language code runs, and releases the items it drops after it.
template <class Item> class ListItems : public Object {
public:
    // The items themselves, for host code that reads or fills them in bulk on a list no other
    // thread holds (one it has just made).
    std::vector<Item>& items() noexcept { return items_; }
    const std::vector<Item>& items() const noexcept { return items_; }
    // The list's guard, held until the value returned goes.
    ListGuard guard() const noexcept { return ListGuard(mu_); }
    // A copy of the items, taken under the guard: for host code that reads a list another
    // thread may hold.
    std::vector<Item> itemsCopy() const {
        ListGuard g(mu_);
        return items_;
    }

protected:
    explicit ListItems(Kind k) noexcept
        : Object(k) { }
    // A list of values gives their references back in runs (Value::releaseAll): a list of
    // pieces holds many copies of a few texts.
    ~ListItems() override {
        if constexpr (std::is_same_v<Item, Value>) Value::releaseAll(items_.data(), items_.size());
    }
    // What the cycle collector asks of a list of values; a list has no lock of its own, and
    // the collector runs while no other thread can reach it.
    void visitHeld(HeldVisitor& v) const override {
        if constexpr (std::is_same_v<Item, Value>) {
            for (const Value& x : items_) {
                if (Object* o = x.heapObject()) v.visit(o);
            }
        }
    }
    bool holdsNothing() const noexcept override {
        if constexpr (std::is_same_v<Item, Value>) {
            if (!threadsMayShare()) return items_.empty();
            std::unique_lock lock(mu_, std::try_to_lock);
            return lock && items_.empty();
        }
        return false;
    }
    // The items go under the guard: the garbage is taken apart while the other threads go on,
    // and one that lets go of a list the garbage still holds asks whether it holds anything.
    void dropHeld() override {
        std::vector<Item> gone;
        ListGuard g(mu_);
        gone.swap(items_);
    }
    std::vector<Item> items_;
    mutable SpinLock mu_;
};

// The item type each element kind stores, up to Float32; the collections check that their
// element kinds agree.
template <ElemKind K> struct StoredItem;
template <> struct StoredItem<ElemKind::Any> { using type = Value; };
template <> struct StoredItem<ElemKind::Text> { using type = Value; };
template <> struct StoredItem<ElemKind::Int8> { using type = int8_t; };
template <> struct StoredItem<ElemKind::Int16> { using type = int16_t; };
template <> struct StoredItem<ElemKind::Int32> { using type = int32_t; };
template <> struct StoredItem<ElemKind::Int> { using type = int32_t; };
template <> struct StoredItem<ElemKind::Byte> { using type = uint8_t; };
template <> struct StoredItem<ElemKind::Uint16> { using type = uint16_t; };
template <> struct StoredItem<ElemKind::Uint32> { using type = uint32_t; };
template <> struct StoredItem<ElemKind::Uint> { using type = uint32_t; };
template <> struct StoredItem<ElemKind::Float32> { using type = float; };

namespace listfast {

template <ElemKind K> using Items = ListItems<typename StoredItem<K>::type>;

// An integral item reads as an Int: narrow ones sign- or zero-extended, 32-bit ones with the
// same bits.
template <ElemKind K>
__attribute__((always_inline)) inline bool getItem(Object* o, int32_t i, Value& out) noexcept {
    const auto& items = static_cast<Items<K>*>(o)->items();
    if (static_cast<uint32_t>(i) >= items.size()) return false;
    const auto& x = items[static_cast<size_t>(i)];
    if constexpr (K == ElemKind::Any || K == ElemKind::Text) {
        out = x;
    } else if constexpr (K == ElemKind::Float32) {
        out = Value::ofFloat(x);
    } else {
        out.setScalarInt(static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(x))));
    }
    return true;
}

// The element a value becomes when the item type's check and the element kind's conversion
// would both take it (an integral kind keeps the low bits, Float32 takes the nearest float);
// false for every value that could fault there.
template <ElemKind K>
__attribute__((always_inline)) inline bool element(
    Value& v, typename StoredItem<K>::type& x) noexcept {
    // A reference stored trades places with the item it replaces, which the caller releases.
    if constexpr (K == ElemKind::Any) {
        std::swap(x, v);
    } else if constexpr (K == ElemKind::Text) {
        if (!v.isStr()) return false;
        std::swap(x, v);
    } else if constexpr (K == ElemKind::Float32) {
        switch (v.tag()) {
        case Tag::Int:
            x = static_cast<float>(v.asInt());
            return true;
        case Tag::Uint:
            x = static_cast<float>(v.asUint());
            return true;
        case Tag::Float:
            x = v.asFloat();
            return true;
        default:
            return false;
        }
    } else {
        if (!v.isIntegral()) return false;
        x = static_cast<typename StoredItem<K>::type>(v.bits32());
    }
    return true;
}

template <ElemKind K>
__attribute__((always_inline)) inline bool putItem(Object* o, int32_t i, Value& v) noexcept {
    auto& items = static_cast<Items<K>*>(o)->items();
    if (static_cast<uint32_t>(i) >= items.size()) return false;
    return element<K>(v, items[static_cast<size_t>(i)]);
}

#define ORVEK_LIST_FAST_KINDS(X)                                                                   \
    X(Any) X(Text) X(Int8) X(Int16) X(Int32) X(Int) X(Byte) X(Uint16) X(Uint32) X(Uint) X(Float32)

// Answers act.template operator()<K>() for the element kind K of o when o is a plain list,
// false for any other object. The commonest kind is tested before the table jump that picks
// the others.
template <class Act> __attribute__((always_inline)) inline bool onPlainList(Object* o, Act&& act) {
    if (o->kind() == plainListKind(ElemKind::Int)) return act.template operator()<ElemKind::Int>();
    switch (static_cast<uint8_t>(o->kind())) {
#define ORVEK_CASE(K)                                                                              \
    case static_cast<uint8_t>(plainListKind(ElemKind::K)):                                         \
        return act.template operator()<ElemKind::K>();
        ORVEK_LIST_FAST_KINDS(ORVEK_CASE)
#undef ORVEK_CASE
    default:
        return false;
    }
}

#undef ORVEK_LIST_FAST_KINDS

// Once threads may share lists, each access holds the list's guard: one call out of the run
// loop's fast path, kept out of line so that the path stays small.
[[gnu::noinline]] inline bool getShared(Object* o, int32_t i, Value& out) noexcept {
    return onPlainList(o, [&]<ElemKind K>() {
        const ListGuard g = static_cast<Items<K>*>(o)->guard();
        return getItem<K>(o, i, out);
    });
}

[[gnu::noinline]] inline bool putShared(Object* o, int32_t i, Value& v) noexcept {
    return onPlainList(o, [&]<ElemKind K>() {
        const ListGuard g = static_cast<Items<K>*>(o)->guard();
        return putItem<K>(o, i, v);
    });
}

} // namespace listfast

// Reads item i into out (which holds a scalar) when o is a plain list and i is inside it.
__attribute__((always_inline)) inline bool fastListGet(Object* o, int32_t i, Value& out) noexcept {
    if (threadsMayShare()) [[unlikely]] return listfast::getShared(o, i, out);
    return listfast::onPlainList(o, [&]<ElemKind K>() __attribute__((always_inline)) {
        return listfast::getItem<K>(o, i, out);
    });
}

// Stores v as item i when o is a plain list, i is inside it and the kind takes v as it is; a
// stored reference is moved out of v.
__attribute__((always_inline)) inline bool fastListPut(Object* o, int32_t i, Value& v) noexcept {
    if (threadsMayShare()) [[unlikely]] return listfast::putShared(o, i, v);
    return listfast::onPlainList(o, [&]<ElemKind K>() __attribute__((always_inline)) {
        return listfast::putItem<K>(o, i, v);
    });
}

} // namespace orvek
