// The native scalar types Any, Bool, String, Int, Uint, Float and Null: their zero values and
// the check-and-coerce rules that every typed store applies.
#pragma once

#include "kernel/value.h"

namespace orvek {

// Reads an Int, a Uint or a Float as a Float; any other value faults.
float checkCoerceNumericToFloat(const Value& v);

} // namespace orvek
