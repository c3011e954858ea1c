// The run loop's short way to the item words by key on a map: what the map does without a
// fault (a present key for @{}, a key of the map's kind for ?{} and !{}). Everything else
// answers false and goes the long way through member dispatch, which raises the faults; both
// ways give the same results.
#pragma once

#include "kernel/value.h"

namespace orvek {

// Replaces the key by the value stored under it, when o is a map that has the key.
bool fastMapGet(Object* o, Value& keyInOut) noexcept;
// Replaces the key by whether the map holds it.
bool fastMapHas(Object* o, Value& keyInOut) noexcept;
// Stores the value (moved out of v) under the key.
bool fastMapPut(Object* o, const Value& key, Value& v) noexcept;

} // namespace orvek
