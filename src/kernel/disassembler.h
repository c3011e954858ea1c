// A code-table disassembler for debugging colon code and for tests of the emitted cells.
#pragma once

#include "kernel/code_data_table.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

class DictionaryContext;

// Number of operand cells that follow an opcode.
int32_t operandCount(int32_t opcode);
// One line per instruction from cell `from` up to (not including) `to`: the index, the
// opcode's host name and its operands.
std::vector<std::string> disassemble(const DictionaryContext& dc, int32_t from, int32_t to);
// The instructions of a colon word, up to and including its first _unnest at the top level.
std::vector<std::string> disassembleWord(const DictionaryContext& dc, int32_t entry);

} // namespace orvek
