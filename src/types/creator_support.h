// Small pieces the type creators share: the zero makers of the Int-like and text-like types,
// and the receiver of a native member taken as the record class it must be.
#pragma once

#include "kernel/arg_checks.h"
#include "kernel/value.h"

#include <string_view>

namespace orvek {

inline Value zeroInt() {
    return Value::ofInt(0);
}

inline Value zeroEmptyText() {
    return Value::ofStr("");
}

// The record of class T that v holds, or the type mismatch naming `want`.
template <class T> T& recordAs(const Value& v, std::string_view want) {
    auto* r = v.as<T>();
    if (!r) raiseTypeMismatch(want, v);
    return *r;
}

} // namespace orvek
