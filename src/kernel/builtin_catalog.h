// The built-in type catalog as the kernel sees it: one ordered list (builtin_types.def) fixes
// every built-in type's position, name, owning library, placeholder and security bits, and
// BuiltinType names the positions. The type system files the types in this order and binds
// each position to its Type, so code at any layer finds a built-in type by its constant.
#pragma once

#include "kernel/security.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace orvek {

class Type;
template <class T> class Ref;

// Builds a built-in type under the name it is given; the catalog files it.
using BuiltinCreator = Ref<Type> (*)(std::string_view name);

// Names are the language's type names, so some match other records of the system.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class BuiltinType : int32_t {
#define BUILTIN_TYPE(name, library, placeholder, sec) name,
#include "kernel/builtin_types.def"
#undef BUILTIN_TYPE
};
#pragma GCC diagnostic pop

// The libraries that supply the creators of built-in types. The language core is one library;
// the other four sit on top of it and are linked into the program when it has them.
enum class Library : uint8_t { Core, Services, Graphics, Pi, Tui };
std::string_view libraryName(Library lib) noexcept;

// What stands in for a type whose creator is not linked: a reference record, an enumeration
// by text or an enumeration by Int.
enum class Placeholder : uint8_t { Reference, TextEnum, IntEnum };

struct BuiltinTypeRow {
    std::string_view name;
    Library library;
    Placeholder placeholder;
    uint32_t restrict;
};

// Every row in catalog order.
std::span<const BuiltinTypeRow> builtinTypeRows() noexcept;
inline constexpr int32_t kBuiltinTypeCount = [] {
    int32_t n = 0;
#define BUILTIN_TYPE(name, library, placeholder, sec) n++;
#include "kernel/builtin_types.def"
#undef BUILTIN_TYPE
    return n;
}();
// The rows up to and including ProtoType are filed before the board types.
inline constexpr int32_t kCoreCatalogLength = static_cast<int32_t>(BuiltinType::ProtoType) + 1;

constexpr int32_t builtinPosition(BuiltinType t) noexcept {
    return static_cast<int32_t>(t);
}
const BuiltinTypeRow& builtinTypeRow(BuiltinType t) noexcept;

// The Type filed for a built-in type; null before the catalog is filed.
Type* builtinType(BuiltinType t) noexcept;
// Records the Type filed at a built-in position (the type system does this while filing).
void bindBuiltinType(BuiltinType t, Type* type) noexcept;

} // namespace orvek
