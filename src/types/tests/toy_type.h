// A test-only host type with every kind of member: properties (one restricted, one
// read-only, one per scalar type over one held value), methods (one restricted, families
// sharing a handler), class members, items by ordinal, key and two indexes, and a parent
// named before it is filed. Its class methods also render any value in JSON and file more
// types like it, for the tests of JSON forms and of forgetting types.
#pragma once

#include "kernel/security.h"
#include "types/type_registrar.h"

#include <array>
#include <utility>
#include <vector>

namespace orvek::toy {

// The security bit of the restricted members.
inline constexpr uint32_t kRestrictBit = srBits(SR::FileRead);
inline constexpr int32_t kCells = 4;
inline constexpr int32_t kGrid = 3;

class ToyObj final : public Object {
public:
    ToyObj(Type* t, std::string l);
    Type* type;
    int32_t count = 0;
    std::string label;
    int32_t secret = 7;
    // What the scalar-typed properties store, after their type's check-and-coerce.
    Value held;
    std::array<Value, kCells> cells;
    std::vector<std::pair<std::string, Value>> slots;
    std::array<std::array<Value, kGrid>, kGrid> grid;

    std::string hostTypeName() const override { return "Toy"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override { return type; }
};

// Toy (or a type like it under another name), built with its members and a parent named
// "ToyBase"; not filed.
Ref<Type> buildToyType(TypeRegistrar& tr, std::string name = "Toy");
// ToyBase, the parent; not filed.
Ref<Type> buildToyBaseType(TypeRegistrar& tr);

struct ToyTypes {
    Type* toy;
    Type* base;
};
// Files Toy, then ToyBase, and resolves the registrar.
ToyTypes registerToyTypes(TypeRegistrar& tr);

} // namespace orvek::toy
