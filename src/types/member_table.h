// Declarative member registration, the one way native code declares members: a type describes
// its members as a table of rows, one per member, and its item accessors as a table of item
// rows, one per accessor; one function registers each table on the type. Every handler is a
// plain function taking the row's sub-code last, so families of near-identical members share a
// handler and tell themselves apart by the sub-code, and no member record holds a closure.
// State a handler needs comes from its receiver (the host record) or from the sub-code, which
// may index a table of the caller's own. For a grid of Int cells:
//
//     Value gridSize(const Value& grid, int32_t which);             // kRows or kCols
//     void gridFill(RunFrame& f, const TypeObjPair& grid, int32_t); // ( n -- )
//     constexpr MemberRow kGridRows[] = {
//         propertyRow("rows", "Int", gridSize, nullptr, kRows),
//         propertyRow("cols", "Int", gridSize, nullptr, kCols),
//         methodRow("fill", gridFill),
//         classMethodRow("new", gridNew, 0, restrictBits), // refused to tasks with those bits
//     };
//     constexpr ItemRow kGridItems[] = {
//         getByOrdinalRow(gridCell), setByOrdinalRow(setGridCell),        // @() !()
//         getByIndicesRow(gridCellAt, 2), setByIndicesRow(setGridCellAt, 2), // @[] ![]
//     };
//     registerMembers(t, kGridRows);
//     registerItems(t, "Int", kGridItems);
#pragma once

#include "types/type.h"

#include <span>

namespace orvek {

enum class MemberKind : uint8_t { Property, Method, ClassProperty, ClassMethod };

struct MemberRow {
    std::string_view name;
    MemberKind kind;
    MemberCallFn call = nullptr;
    MemberGetFn get = nullptr;
    MemberSetFn set = nullptr;
    uint32_t restrict = 0;
    int32_t subCode = 0;
    // The value type of a property, resolved by name when the registrar resolves.
    std::string_view typeName = {};
};

constexpr MemberRow methodRow(
    std::string_view name, MemberCallFn fn, int32_t subCode = 0, uint32_t restrict = 0) {
    return {name, MemberKind::Method, fn, nullptr, nullptr, restrict, subCode, {}};
}

constexpr MemberRow classMethodRow(
    std::string_view name, MemberCallFn fn, int32_t subCode = 0, uint32_t restrict = 0) {
    return {name, MemberKind::ClassMethod, fn, nullptr, nullptr, restrict, subCode, {}};
}

constexpr MemberRow propertyRow(std::string_view name, std::string_view typeName, MemberGetFn get,
    MemberSetFn set = nullptr, int32_t subCode = 0, uint32_t restrict = 0) {
    return {name, MemberKind::Property, nullptr, get, set, restrict, subCode, typeName};
}

constexpr MemberRow classPropertyRow(std::string_view name, std::string_view typeName,
    MemberGetFn get, MemberSetFn set = nullptr, int32_t subCode = 0, uint32_t restrict = 0) {
    return {name, MemberKind::ClassProperty, nullptr, get, set, restrict, subCode, typeName};
}

// Registers every row on the type, in table order, with the faults of the add operations
// (a name taken in the same table, or by the other kind of member). A method row without a
// handler declares a method whose call does nothing.
void registerMembers(Type& t, std::span<const MemberRow> rows);

enum class ItemAccess : uint8_t {
    GetByOrdinal, // @()
    SetByOrdinal, // !()
    GetByKey, // @{}
    SetByKey, // !{}
    HasByKey, // ?{}
    GetByIndices, // @[]
    SetByIndices, // ![]
};

// One item accessor: the handler of its access (only the field of that shape is set), its
// sub-code, and for the multi-index accessors the number of indexes they take.
struct ItemRow {
    ItemAccess access;
    ItemGetFn get = nullptr;
    ItemSetFn set = nullptr;
    ItemHasFn has = nullptr;
    ItemGetByIndicesFn getByIndices = nullptr;
    ItemSetByIndicesFn setByIndices = nullptr;
    int32_t subCode = 0;
    int32_t arity = 0;
    // The short forms of a two-index accessor (member_metadata.h), where it has one.
    ItemGetAtIntsFn getAtInts = nullptr;
    ItemSetAtIntsFn setAtInts = nullptr;
};

constexpr ItemRow getByOrdinalRow(ItemGetFn fn, int32_t subCode = 0) {
    return {ItemAccess::GetByOrdinal, fn, nullptr, nullptr, nullptr, nullptr, subCode, 0};
}

constexpr ItemRow setByOrdinalRow(ItemSetFn fn, int32_t subCode = 0) {
    return {ItemAccess::SetByOrdinal, nullptr, fn, nullptr, nullptr, nullptr, subCode, 0};
}

constexpr ItemRow getByKeyRow(ItemGetFn fn, int32_t subCode = 0) {
    return {ItemAccess::GetByKey, fn, nullptr, nullptr, nullptr, nullptr, subCode, 0};
}

constexpr ItemRow setByKeyRow(ItemSetFn fn, int32_t subCode = 0) {
    return {ItemAccess::SetByKey, nullptr, fn, nullptr, nullptr, nullptr, subCode, 0};
}

constexpr ItemRow hasByKeyRow(ItemHasFn fn, int32_t subCode = 0) {
    return {ItemAccess::HasByKey, nullptr, nullptr, fn, nullptr, nullptr, subCode, 0};
}

constexpr ItemRow getByIndicesRow(ItemGetByIndicesFn fn, int32_t arity, int32_t subCode = 0) {
    return {ItemAccess::GetByIndices, nullptr, nullptr, nullptr, fn, nullptr, subCode, arity};
}

constexpr ItemRow setByIndicesRow(ItemSetByIndicesFn fn, int32_t arity, int32_t subCode = 0) {
    return {ItemAccess::SetByIndices, nullptr, nullptr, nullptr, nullptr, fn, subCode, arity};
}

// Two-index accessors with their short form for two Int indexes.
constexpr ItemRow getByIndicesRow(
    ItemGetByIndicesFn fn, ItemGetAtIntsFn atInts, int32_t subCode = 0) {
    return {ItemAccess::GetByIndices, nullptr, nullptr, nullptr, fn, nullptr, subCode, 2, atInts,
        nullptr};
}

constexpr ItemRow setByIndicesRow(
    ItemSetByIndicesFn fn, ItemSetAtIntsFn atInts, int32_t subCode = 0) {
    return {ItemAccess::SetByIndices, nullptr, nullptr, nullptr, nullptr, fn, subCode, 2, nullptr,
        atInts};
}

// Gives the type its items record: the accessors of the rows (an access no row names has no
// accessor) and the items' value type, resolved by name when the registrar resolves. A type
// has one items record; the rows must name each access once, and both multi-index rows the
// same number of indexes, at least 1.
void registerItems(Type& t, std::string_view itemTypeName, std::span<const ItemRow> rows);

// Registers the rows on a type just made and gives the type back, for the creators whose type
// is its adapter and its member table and nothing more.
inline Ref<Type> withMembers(Ref<Type> t, std::span<const MemberRow> rows) {
    registerMembers(*t, rows);
    return t;
}

} // namespace orvek
