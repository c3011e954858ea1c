// Colon definitions and the data-table slot words.
#include "frontend/colon.h"

#include "frontend/emit.h"
#include "frontend/parser.h"
#include "frontend/token_dispatch.h"
#include "kernel/axiom_table.h"
#include "kernel/block_token.h"
#include "kernel/dictionary_context.h"
#include "kernel/owned_cells.h"
#include "kernel/run_loop.h"
#include "types/orvek_method.h"
#include "types/value_ref.h"

namespace orvek {

// Opens and closes colon definitions and serves data-table slots. bootstrapColonStart checks a
// name, has bootstrapCreate push a building word and set the compile bits, then pushes a Colon
// block token. Once runCompileImmediate gets ";", finishColon drops that token, ends the code and
// takes the word off the building stack, so these three states have to change together. The slot
// functions exchange indexes and values with the data table through the value stack.
Ref<Word> bootstrapCreate(CompilerState& cs, std::string_view name) {
    if (cs.compiling()) raisef("bootstrapCreate(%q): already compiling", name);
    DictionaryContext* dc = cs.dc;
    if (dc->dict->hasName(name)) raisef("bootstrapCreate(%q): name already exists", name);
    Ref<Word> w = newWord(std::string(name), WordFlag::Colon);
    w->moduleId = dc->moduleId;
    // The code starts at the next free cell: with 120 cells in the table, the first cell of this
    // word is number 120.
    w->colonCode = dc->ct->len();
    dc->dict->pushBuilding(w);
    dc->panicIfLockedOrSealed("enter compile");
    cs.compileState |= CompileBit::Compiling | CompileBit::Creating;
    return w;
}

Error bootstrapColonStart(Parser* parser, Task* task, RunProvider* rp) {
    CompilerState& cs = *task->compilerState;
    if (cs.compiling()) return makeError(": while already compiling");
    Value value;
    TokenType type = TokenType::EndOfInput;
    if (Error e = parser->next(value, type)) return e;
    // A compound identifier is refused even when its type also carries the Ident bit.
    if (!hasAny(type, TokenType::Ident) || hasAny(type, TokenType::CompoundIdent))
        return errorf(": expected definition name, got %d", bitsOf(type));
    if (!value.isStr()) return errorf(": expected String name, got %T", value);
    const std::string name(value.asStr());
    if (Error e = validatePlainIdentName(name)) return e;
    OrvekMethodHeader h;
    if (Error e = parseOrvekMethodHeader(name, h)) return e;
    // Comes before bootstrapCreate, so an error here returns before that call has pushed a word or
    // set the compile bits.
    if (h.isMethod) {
        if (Error e = prepareOrvekMethodTearOff(cs, rp, name, h)) return e;
    }
    Ref<Word> w = bootstrapCreate(cs, name);
    if (h.isMethod) w->addFlags(WordFlag::OrvekMethod);
    w->setDoc(parser->getClearLastComment());
    pushBlockToken(rp->tempStack, BlockKind::Colon);
    return nullptr;
}

namespace {

void finishColon(Task* task, RunProvider* rp, CompilerState& cs) {
    // Must come first: a block still open raises here, before the closing cells are emitted or the
    // word reaches its parent.
    panicDropBlock(rp->tempStack,
        "\": (semicolon) requires all code blocks to be closed; eg if ... then\"",
        BlockKind::Colon);
    // Drops a comment left from the body, else the next definition would take it as its doc.
    if (rp->parser) rp->parser->getClearLastComment();
    cs.compileState &= ~CompileBit::Creating;
    Word* w = cs.dc->dict->peekBuilding();
    if (!w) raise("; outside colon definition");
    const bool method = w->has(WordFlag::OrvekMethod);
    if (method) cs.emitCT(op(Op::ODrop));
    cs.emitCT(op(Op::Unnest));
    w->subwords.clear();
    // -1 stands for no open subword; opPushBlock tests openSubStart for 0 or more.
    w->subSkipMark = -1;
    w->openSubStart = -1;
    if (method) {
        // Uses the raw pointer w, so it has to run before the pop below, which may release the
        // word.
        raiseIf(bootstrapFinalizeOrvekMethodTearOff(cs, w));
        cs.dc->dict->popDiscardBuilding();
    } else {
        cs.dc->dict->popAddBuildingWordToParent();
    }
    cs.compileState &= ~CompileBit::Compiling;
    (void)task;
}

} // namespace

Error runCompileImmediate(Task* task, RunProvider* rp, std::string_view name) {
    CompilerState* cs = task ? task->compilerState.get() : nullptr;
    if (!cs) return errorf("%q outside colon definition", name);
    if (name == ";") {
        if (!cs->compiling()) return makeError("; outside colon definition");
        finishColon(task, rp, *cs);
        return nullptr;
    }
    if (name == ":s") return bootstrapSubwordStart(rp->parser.get(), task, rp);
    if (name == ";s") return bootstrapSubwordEnd(task, rp);
    if (cs->compiling()) return errorf("unhandled compile immediate %q", name);
    return errorf("%q outside colon definition", name);
}

void runAllotDtSlotToWord(Task* task, RunProvider* rp) {
    Value v = rp->dataStack.pop();
    CompilerState& cs = *task->compilerState;
    Word* w = cs.dc->dict->peekBuilding();
    // Tested before allotDTIndex, so a call without a building word uses up no slot.
    if (!w) raise("allotDtSlotToWord: outside colon definition");
    const int32_t idx = cs.dc->allotDTIndex();
    cs.dc->dt->store(idx, std::move(v));
    w->dtIdx = idx;
}

void runDTRef(const Task* task, DictionaryContext* execDC, RunProvider* rp) {
    if (!execDC) raise("dtRef: nil execDC");
    const int32_t idx = popInt(rp->dataStack);
    // The index counts in the table of execDC, the executing context, and is checked before a
    // reference to the slot is made.
    refuseUnownedSlot(task, *execDC->dt, idx);
    rp->dataStack.push(Value::ofObject(new DTSlotRef(execDC->dt, idx)));
}

void runDTConst(DictionaryContext* execDC, RunProvider* rp) {
    if (!execDC) raise("dtConst: nil execDC");
    const int32_t idx = popInt(rp->dataStack);
    rp->dataStack.push(execDC->dt->loadAsText(idx));
}

} // namespace orvek
