// Creators of the built-in types whose subsystems are not built yet: each gets its catalog
// position, a zero value and a check-and-coerce adapter now, so positions never shift when
// the real creators arrive.
#include "types/builtin_creators.h"
#include "types/creator_support.h"

namespace orvek {

namespace {

// None passes, and so does a value of the scalar kind that represents the enumeration.
CheckCoerceFn enumCoerce(std::string_view typeName, Tag tag) {
    return [name = std::string(typeName), tag](const Value& v) -> Value {
        if (v.isNull() || v.tag() == tag) return v;
        raisef("%s.checkCoerceType: expected %s or nil, got %T", name, name, v);
    };
}

} // namespace

CheckCoerceFn makeNoneOnlyCheckCoerce(std::string_view typeName) {
    return enumCoerce(typeName, Tag::Null);
}

Ref<Type> createReferencePlaceholder(std::string_view name) {
    return makeRef<Type>(std::string(name), &zeroNull, makeNoneOnlyCheckCoerce(name));
}

Ref<Type> createTextEnumPlaceholder(std::string_view name) {
    return makeRef<Type>(std::string(name), &zeroEmptyText, enumCoerce(name, Tag::String));
}

Ref<Type> createIntEnumPlaceholder(std::string_view name) {
    return makeRef<Type>(std::string(name), &zeroInt, enumCoerce(name, Tag::Int));
}

// A root type without members whose zero is the Int 0 and which admits every value, as the
// roots of the map and set types are.
Ref<Type> createBareIntZeroType(std::string_view name) {
    return makeRef<Type>(std::string(name), &zeroInt, [](const Value& v) { return v; });
}

// A class-only type has members on the type itself and no values at all.
Ref<Type> createClassOnlyType(std::string_view name) {
    return createClassOnlyType(name, &zeroNull);
}

Ref<Type> createClassOnlyType(std::string_view name, ZeroFn zero) {
    return makeRef<Type>(
        std::string(name), zero, [typeName = std::string(name)](const Value& v) -> Value {
            raisef("%s.checkCoerceType: %s is a class-only type (got %T)", typeName, typeName, v);
        });
}

} // namespace orvek
