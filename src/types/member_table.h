// Declarative member registration: a native type describes its members as a table of rows,
// one per member, and one generic function registers the table on the type. Families of
// near-identical members share a handler and tell themselves apart by the row's sub-code.
#pragma once

#include "types/type.h"

#include <atomic>
#include <span>

namespace orvek {

enum class MemberKind : uint8_t { Property, Method, ClassProperty, ClassMethod };

// Handlers of every native member share these signatures. A method works through the run
// frame of the calling run; a property is read and written by receiver and value only,
// because host code reads properties through references without a run.
using MemberGetFn = Value (*)(const Value& receiver, int32_t subCode);
using MemberSetFn = void (*)(const Value& receiver, const Value& v, int32_t subCode);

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

// Registers every row on the type, in table order, with the faults of the add operations.
void registerMembers(Type& t, std::span<const MemberRow> rows);

// Registers the rows on a type just made and gives the type back, for the creators whose type
// is its adapter and its member table and nothing more.
inline Ref<Type> withMembers(Ref<Type> t, std::span<const MemberRow> rows) {
    registerMembers(*t, rows);
    return t;
}

// The same, for a record type whose values answer their language type from a slot: the slot
// is filled once the type has its members.
inline Ref<Type> withMembersPublished(
    Ref<Type> t, std::span<const MemberRow> rows, std::atomic<Type*>& slot) {
    registerMembers(*t, rows);
    slot.store(t.get(), std::memory_order_release);
    return t;
}

} // namespace orvek
