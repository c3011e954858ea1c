// The string words, sub-operations of opcode 168 (rows of their own record), and what they
// share with the other text types: a new StringList of pieces.
#pragma once

#include "kernel/value.h"

#include <string_view>
#include <vector>

namespace orvek {

// A new StringList holding each piece as a text of its own.
Value newStringListOf(const std::vector<std::string_view>& pieces);

} // namespace orvek
