// The run loop's short way to items by ordinal on the plain lists: an Int index inside the list
// and a value the element kind takes as it is. Everything else (a bad index or value, an
// atomic list, another receiver) answers false and goes the long way through member dispatch,
// which raises the faults; both ways give the same results.
#pragma once

#include "collections/list.h"

namespace orvek {

namespace listfast {

template <ElemKind K>
__attribute__((always_inline)) inline bool get(Object* o, int32_t i, Value& out) noexcept {
    const auto& items = static_cast<List<K>*>(o)->items();
    if (static_cast<uint32_t>(i) >= items.size()) return false;
    if constexpr (K == ElemKind::Any || K == ElemKind::Text) {
        out = items[static_cast<size_t>(i)];
    } else if constexpr (K == ElemKind::Float32) {
        out = Value::ofFloat(items[static_cast<size_t>(i)]);
    } else {
        out.setScalarInt(ElemTraits<K>::get(items[static_cast<size_t>(i)]).asInt());
    }
    return true;
}

// The element a value becomes when the item type's check and the element kind's conversion
// would both take it; false for every value that could fault there.
template <ElemKind K>
__attribute__((always_inline)) inline bool element(
    Value& v, typename ElemTraits<K>::Item& x) noexcept {
    if constexpr (K == ElemKind::Any) {
        x = std::move(v);
    } else if constexpr (K == ElemKind::Text) {
        if (!v.isStr()) return false;
        x = std::move(v);
    } else if constexpr (K == ElemKind::Float32) {
        if (!v.isNumeric()) return false;
        x = ElemTraits<K>::set(v);
    } else {
        if (!v.isIntegral()) return false;
        x = static_cast<typename ElemTraits<K>::Item>(v.asUint());
    }
    return true;
}

template <ElemKind K>
__attribute__((always_inline)) inline bool put(Object* o, int32_t i, Value& v) noexcept {
    auto& items = static_cast<List<K>*>(o)->items();
    if (static_cast<uint32_t>(i) >= items.size()) return false;
    return element<K>(v, items[static_cast<size_t>(i)]);
}

} // namespace listfast

#define ORVEK_LIST_FAST_KINDS(X)                                                                   \
    X(Any) X(Text) X(Int8) X(Int16) X(Int32) X(Int) X(Byte) X(Uint16) X(Uint32) X(Uint) X(Float32)

// Reads item i into out (which holds a scalar) when o is a plain list and i is inside it.
__attribute__((always_inline)) inline bool fastListGet(Object* o, int32_t i, Value& out) noexcept {
    switch (static_cast<uint8_t>(o->kind())) {
#define ORVEK_CASE(K)                                                                              \
    case static_cast<uint8_t>(plainListKind(ElemKind::K)):                                         \
        return listfast::get<ElemKind::K>(o, i, out);
        ORVEK_LIST_FAST_KINDS(ORVEK_CASE)
#undef ORVEK_CASE
    default:
        return false;
    }
}

// Stores v as item i when o is a plain list, i is inside it and the kind takes v as it is; a
// stored reference is moved out of v.
__attribute__((always_inline)) inline bool fastListPut(Object* o, int32_t i, Value& v) noexcept {
    switch (static_cast<uint8_t>(o->kind())) {
#define ORVEK_CASE(K)                                                                              \
    case static_cast<uint8_t>(plainListKind(ElemKind::K)):                                         \
        return listfast::put<ElemKind::K>(o, i, v);
        ORVEK_LIST_FAST_KINDS(ORVEK_CASE)
#undef ORVEK_CASE
    default:
        return false;
    }
}

#undef ORVEK_LIST_FAST_KINDS

} // namespace orvek
