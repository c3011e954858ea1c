// The items of the generic list, for the words outside the collections that take such a list
// (fmt).
#pragma once

#include "kernel/value.h"

#include <vector>

namespace orvek {

// The items of a generic list of untyped values; false for any other value.
bool anyListItems(const Value& v, std::vector<Value>& items);

} // namespace orvek
