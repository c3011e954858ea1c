// The native scalar types: zero values, check-and-coerce, and the pairing of scalar values
// with their types. Their members are registered by separate functions.
#include "types/scalar_types.h"

#include "kernel/ops.h"
#include "types/builtin_creators.h"
#include "types/host_adapter.h"

#include <bit>

namespace orvek {

namespace {

Value zeroFalse() {
    return Value::ofBool(false);
}
Value zeroEmptyText() {
    return Value::ofStr("");
}
Value zeroInt() {
    return Value::ofInt(0);
}
Value zeroUint() {
    return Value::ofUint(0);
}
Value zeroFloat() {
    return Value::ofFloat(0.0f);
}

Value coerceAny(const Value& v) {
    return v;
}

Value coerceBool(const Value& v) {
    return Value::ofBool(anyToTruthy(v));
}

Value coerceString(const Value& v) {
    if (!v.isStr()) raisef("String.checkCoerceType: value %T is not String", v);
    return v;
}

// Int and Uint take each other by their 32 bits.
Value coerceInt(const Value& v) {
    if (v.isInt()) return v;
    if (v.isUint()) return Value::ofInt(std::bit_cast<int32_t>(v.asUint()));
    raisef("Int.checkCoerceType: value %T is not integral", v);
}

Value coerceUint(const Value& v) {
    if (v.isUint()) return v;
    if (v.isInt()) return Value::ofUint(std::bit_cast<uint32_t>(v.asInt()));
    raisef("Uint.checkCoerceType: value %T is not integral", v);
}

Value coerceFloat(const Value& v) {
    if (!v.isNumeric()) raisef("Float.checkCoerceType: value %T is not numeric", v);
    return Value::ofFloat(checkCoerceNumericToFloat(v));
}

Value coerceNull(const Value& v) {
    if (!v.isNull()) raisef("Null.checkCoerceType: expected nil, got %T", v);
    return v;
}

Ref<Type> scalarType(std::string_view name, ZeroFn zero, Value (*coerce)(const Value&), Tag tag) {
    auto t = makeRef<Type>(std::string(name), zero, coerce);
    bindScalarType(tag, t.get());
    return t;
}

} // namespace

float checkCoerceNumericToFloat(const Value& v) {
    if (v.isFloat()) return v.asFloat();
    if (v.isInt()) return static_cast<float>(v.asInt());
    if (v.isUint()) return static_cast<float>(v.asUint());
    raisef("Float.checkCoerceNumericToFloat: value %T is not numeric", v);
}

Ref<Type> createAnyType(std::string_view name) {
    return makeRef<Type>(std::string(name), &zeroNull, &coerceAny);
}

Ref<Type> createBoolType(std::string_view name) {
    return scalarType(name, &zeroFalse, &coerceBool, Tag::Bool);
}

Ref<Type> createStringType(std::string_view name) {
    return scalarType(name, &zeroEmptyText, &coerceString, Tag::String);
}

Ref<Type> createIntType(std::string_view name) {
    return scalarType(name, &zeroInt, &coerceInt, Tag::Int);
}

Ref<Type> createUintType(std::string_view name) {
    return scalarType(name, &zeroUint, &coerceUint, Tag::Uint);
}

Ref<Type> createFloatType(std::string_view name) {
    return scalarType(name, &zeroFloat, &coerceFloat, Tag::Float);
}

Ref<Type> createNullType(std::string_view name) {
    return scalarType(name, &zeroNull, &coerceNull, Tag::Null);
}

} // namespace orvek
