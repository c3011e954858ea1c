// A code-table disassembler for debugging colon code and for tests of the emitted cells.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

class DictionaryContext;

// A literal object that the listing shows as the text it was compiled from, quoted as a
// String literal is (a compiled member path).
class ListedAsText {
public:
    virtual std::string_view listedText() const noexcept = 0;

protected:
    ~ListedAsText() = default;
};

// Number of operand cells that follow an opcode.
int32_t operandCount(int32_t opcode);
// One line per instruction from cell `from` up to (not including) `to`: the index, the
// opcode's host name and its operands.
std::vector<std::string> disassemble(const DictionaryContext& dc, int32_t from, int32_t to);
// The instructions of a colon word, up to and including its first _unnest at the top level.
std::vector<std::string> disassembleWord(const DictionaryContext& dc, int32_t entry);

} // namespace orvek
