// The native scalar types Any, Bool, String, Int, Uint, Float and Null: their zero values,
// the check-and-coerce rules that every typed store applies, and their text forms.
#pragma once

#include "kernel/value.h"

#include <string>

namespace orvek {

// Reads an Int, a Uint or a Float as a Float; any other value faults.
float checkCoerceNumericToFloat(const Value& v);
// The Float nearest to a 64-bit float, infinite beyond the Float range.
float nearestFloat(double d);
// The `_toString` text of a Float: the shortest digits that read back as the same Float.
std::string floatText(float f);

} // namespace orvek
