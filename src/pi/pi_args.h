// The board layer's checks of a property value written to one of its members: the kind wanted,
// else the members' message "%s: want %s, got %T" naming the member as written
// ("GpioPin.enabled!"). Popped arguments use the kernel's checked pops (kernel/arg_checks.h).
#pragma once

#include "kernel/value.h"

#include <string_view>

namespace orvek::pi {

bool boolArg(const Value& v, std::string_view who);
// An Int, or a Uint taken with the same bits, as the Int type coerces.
int32_t intArg(const Value& v, std::string_view who);

} // namespace orvek::pi
