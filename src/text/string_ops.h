// The string words, sub-operations of opcode 168 (rows of their own record), and what they share with the other text types: a new StringList of pieces, and
// the one native method of the language type String.
#pragma once

#include "types/member_table.h"

#include <string_view>
#include <vector>

namespace orvek {

// A new StringList holding each piece as a text of its own.
Value newStringListOf(const std::vector<std::string_view>& pieces);

// `asBytes` ( -- bytes ): a new ByteList holding a copy of the receiver's bytes.
void stringAsBytes(RunFrame& frame, const TypeObjPair& receiver, int32_t subCode);

} // namespace orvek
