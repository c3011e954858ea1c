// Checked argument pops of the library's native members: each takes a value from the data
// stack and faults "%s: want %s, got %T" (the member, the kind wanted, the value's type) when it
// is not of the kind wanted. Values already popped stay popped.
#pragma once

#include "kernel/error.h"
#include "kernel/stack.h"

#include <string_view>

namespace orvek::graphics {

[[noreturn]] inline void raiseArgMismatch(
    std::string_view who, std::string_view want, const Value& got) {
    raisef("%s: want %s, got %T", who, want, got);
}

inline int32_t popIntArg(ValueStack& s, std::string_view who) {
    Value v = s.pop();
    if (!v.isInt()) raiseArgMismatch(who, "Int", v);
    return v.asInt();
}

inline float popFloatArg(ValueStack& s, std::string_view who) {
    Value v = s.pop();
    if (!v.isFloat()) raiseArgMismatch(who, "Float", v);
    return v.asFloat();
}

} // namespace orvek::graphics
