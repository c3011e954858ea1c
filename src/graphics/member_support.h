// Helpers shared by the files that define the language types' members: the receiver as its
// host record, and the numbers a member takes as Floats.
#pragma once

#include "kernel/arg_checks.h"
#include "kernel/stack.h"
#include "kernel/value.h"
#include "types/scalar_types.h"

namespace orvek::graphics {

// The record of host type T that v holds, else the type mismatch naming T.
template <class T> T& recordOf(const Value& v) {
    auto* r = v.as<T>();
    if (!r) raiseTypeMismatch(T::kTypeName, v);
    return *r;
}

// A Float as it is, anything else coerced to one.
inline float floatOf(const Value& v) {
    if (!v.isFloat()) return checkCoerceNumericToFloat(v);
    return v.asFloat();
}

// The number on top of s, taken as a Float and widened.
inline double popNumber(ValueStack& s) {
    return static_cast<double>(checkCoerceNumericToFloat(s.pop()));
}

} // namespace orvek::graphics
