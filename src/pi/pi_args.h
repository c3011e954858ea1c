// The argument checks of the board layer's members: a property value or popped argument of the
// kind wanted, else "%s: want %s, got %T" naming the member as written ("GpioPin.setOnHigh").
#pragma once

#include "kernel/stack.h"
#include "session/event_loop.h"

#include <string_view>

namespace orvek::pi {

bool boolArg(const Value& v, std::string_view who);
// An Int, or a Uint taken with the same bits, as the Int type coerces.
int32_t intArg(const Value& v, std::string_view who);
int32_t popIntArg(ValueStack& s, std::string_view who);
Ref<MethodRef> popMethodRefArg(ValueStack& s, std::string_view who);

} // namespace orvek::pi
