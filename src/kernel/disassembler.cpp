// Disassembly of code cells into instructions.
#include "kernel/disassembler.h"

#include "kernel/axiom_table.h"
#include "kernel/dictionary_context.h"
#include "kernel/format.h"

namespace orvek {

// Turns the cells of a code table into text, one line per instruction. disassemble walks the cells
// in order and passes each opcode with its operands to describe, while disassembleWord first finds
// the end of a body and then runs the same walk. Both step by operandCount, so an opcode with
// operands that is not listed there would have its operands decoded as opcodes, and the lines
// after it would be out of step.
int32_t operandCount(int32_t opcode) {
    switch (opcode) {
    case op(Op::DoLitB):
    case op(Op::DoLitI):
    case op(Op::DoLitU):
    case op(Op::DoLitF):
    case op(Op::DoLit):
    case op(Op::Branch):
    case op(Op::BranchQ):
    case op(Op::BrSub):
    case op(Op::CtImmDs):
    case op(Op::DoCSSelect):
    case op(Op::DoSubCode):
    case op(Op::DoEmit):
    case op(Op::PushCatchMark):
        return 1;
    case op(Op::Nest):
        return 2;
    default:
        return 0;
    }
}

namespace {

std::string describe(
    const DictionaryContext& dc, int32_t at, int32_t opcode, const int32_t* operands, int32_t n) {
    std::string line = format("%d: %s", at, opCodeName(opcode));
    for (int32_t k = 0; k < n; k++)
        line += format(" %d", operands[k]);
    const bool isBranch = opcode == op(Op::Branch) || opcode == op(Op::BranchQ)
        || opcode == op(Op::BrSub) || opcode == op(Op::PushCatchMark);
    // The offset counts from the cell after the operand: a branch at 10 with operand 5 shows ->
    // 17.
    if (isBranch && n == 1) line += format(" -> %d", at + 2 + operands[0]);
    if (opcode == op(Op::DoLit) && n == 1 && operands[0] >= 0 && operands[0] < dc.dt->len()) {
        const Value v = dc.dt->load(operands[0]);
        const auto* listed = dynamic_cast<const ListedAsText*>(v.asObject());
        line += " ("
            + (v.isStr()     ? quote(v.asStr())
                    : listed ? quote(listed->listedText())
                             : defaultForm(v))
            + ")";
    }
    return line;
}

} // namespace

std::vector<std::string> disassemble(const DictionaryContext& dc, int32_t from, int32_t to) {
    std::vector<std::string> lines;
    const int32_t len = dc.ct->len();
    for (int32_t at = from; at < to && at < len;) {
        const int32_t opcode = dc.ct->read(at);
        // A table that ends inside an instruction gives fewer operands: with len 10, a one-operand
        // opcode at 9 gets n = 0. That is why describe tests n before it reads operands[0].
        const int32_t n = std::min(operandCount(opcode), len - at - 1);
        lines.push_back(describe(dc, at, opcode, dc.ct->data() + at + 1, n));
        at += 1 + n;
    }
    return lines;
}

std::vector<std::string> disassembleWord(const DictionaryContext& dc, int32_t entry) {
    int32_t end = entry;
    const int32_t len = dc.ct->len();
    while (end < len) {
        const int32_t opcode = dc.ct->read(end);
        // This may step past len when the last instruction is cut short; disassemble stops at len
        // itself.
        end += 1 + operandCount(opcode);
        if (opcode == op(Op::Unnest)) break;
    }
    return disassemble(dc, entry, end);
}

} // namespace orvek
