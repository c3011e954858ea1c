// The argument routines of the factories of the language types Interval and DateTime.
#pragma once

#include "kernel/stack.h"
#include "types/type.h"

#include <initializer_list>
#include <vector>

namespace orvek {

// Pops the factory's list of items ("DateTime factory: want List, got %T").
std::vector<Value> popIntList(ValueStack& ds);
// Faults unless the list has one of the lengths the factory allows.
void listLenOneOf(const std::vector<Value>& items, std::initializer_list<size_t> lengths);
// The item at i, which must be an Int.
int32_t listIntAt(const std::vector<Value>& items, size_t i);
// The optional millisecond item at i in nanoseconds, 0 when the list stops before it. The
// product is taken in 64 bits, so 3000 ms are three seconds and never wrap.
int64_t listMillisAt(const std::vector<Value>& items, size_t i);

// Appends a text that needs no escapes, in double quotes, to the StringBuilder on top of the
// Z stack, which stays there.
void appendJsonStringToZTop(RunFrame& f, std::string_view text);

} // namespace orvek
