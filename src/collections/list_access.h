// What the language machine needs of the generic list before the collections land.
#pragma once

#include "kernel/value.h"

#include <vector>

namespace orvek {

// The items of a generic list of untyped values; false for any other value.
bool anyListItems(const Value& v, std::vector<Value>& items);

} // namespace orvek
