// Sub-words: `:s` name ... `;s` before the main body, called with brsub, left with retsub.
#include "frontend/emit.h"
#include "frontend/parser.h"
#include "frontend/token_dispatch.h"
#include "kernel/axiom_table.h"
#include "kernel/block_token.h"
#include "kernel/dictionary_context.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"

namespace orvek {

// Compiles named code fragments inside a colon definition that is still being built. The start
// routine emits a branch over the fragments and records the new name, the end routine closes the
// fragment with RetSub and publishes its entry, and a later use of the name becomes a relative
// BrSub. They share openSubStart, subSkipMark and subwords of the Word being built, plus a block
// token on tempStack, so each start needs its end before the next start.
Error bootstrapSubwordStart(Parser* parser, Task* task, RunProvider* rp) {
    CompilerState* cs = task->compilerState.get();
    Word* w = cs && cs->compiling() ? cs->dc->dict->peekBuilding() : nullptr;
    if (!w) return makeError("\":s requires an open colon definition\"");
    if (w->openSubStart >= 0) return makeError("\"subword definitions cannot be nested\"");
    CodeTable& ct = *cs->dc->ct;
    if (ct.len() != w->colonCode && w->subSkipMark < 0)
        return makeError("\":s must appear before the main body of the word\"");
    Value value;
    TokenType type = TokenType::EndOfInput;
    if (Error e = parser->next(value, type)) return e;
    if (!hasAny(type, TokenType::Ident) || hasAny(type, TokenType::CompoundIdent))
        return errorf(":s expected subword name, got %d", bitsOf(type));
    if (!value.isStr()) return errorf(":s expected String name, got %T", value);
    const std::string name(value.asStr());
    if (name == w->name())
        return errorf("subword name %q collides with the word being defined", name);
    for (const Subword& s : w->subwords) {
        if (s.name == name) return errorf("duplicate subword name %q", name);
    }
    // Only the first sub-word finds the definition empty and emits the branch; subSkipMark keeps
    // the index of its operand cell.
    if (ct.len() == w->colonCode) {
        cs->emitCT(op(Op::Branch));
        w->subSkipMark = cs->emitCT(0);
    }
    w->subwords.push_back({name, -1});
    w->openSubStart = ct.len();
    pushBlockToken(rp->tempStack, BlockKind::Subword);
    return nullptr;
}

Error bootstrapSubwordEnd(Task* task, RunProvider* rp) {
    const Error refused = makeError("\";s requires a preceding :s\"");
    CompilerState* cs = task->compilerState.get();
    Word* w = cs && cs->compiling() ? cs->dc->dict->peekBuilding() : nullptr;
    if (!w || w->openSubStart < 0 || w->subwords.empty() || w->subwords.back().entry != -1)
        return refused;
    ValueStack& ts = rp->tempStack;
    if (ts.empty()) return refused;
    // Another kind of block left open inside the sub-word would be on top here, so the close is
    // refused before a cell is emitted.
    auto* top = ts.peek().as<BlockToken>();
    if (!top || top->kind() != BlockKind::Subword) return refused;
    cs->emitCT(op(Op::RetSub));
    w->subwords.back().entry = w->openSubStart;
    w->openSubStart = -1;
    ts.pop();
    return nullptr;
}

void bootstrapEmitBrSub(CompilerState& cs, int32_t entry) {
    cs.emitCT(op(Op::BrSub));
    const int32_t operand = cs.emitCT(0);
    // The offset counts from the cell after the operand: with entry 2 and the operand at 6, 2 - 6
    // - 1 gives -5.
    cs.dc->ct->write(operand, entry - operand - 1);
}

Error tryCompileSubwordRef(CompilerState& cs, std::string_view name, bool& handled) {
    handled = false;
    Word* w = cs.dc->dict->peekBuilding();
    if (!w) return nullptr;
    for (const Subword& s : w->subwords) {
        if (s.name != name) continue;
        // Set before the entry check, so a use inside the still open sub-word, whose entry is -1,
        // counts as handled and fails.
        handled = true;
        if (s.entry < 0) return errorf("subword %q is not yet closed", s.name);
        bootstrapEmitBrSub(cs, s.entry);
        return nullptr;
    }
    return nullptr;
}

} // namespace orvek
