// Compile-support words: the code table being compiled, forward branches, word flags,
// compile-state bits, the runtime-dispatch hook, data-table slots and block tokens.
#include "frontend/colon.h"
#include "frontend/emit.h"
#include "frontend/global_env.h"
#include "kernel/block_token.h"
#include "kernel/linked_library.h"
#include "kernel/modules.h"
#include "kernel/ops.h"
#include "kernel/owned_cells.h"
#include "kernel/run_loop.h"

namespace orvek {

namespace {

// Carries out the opcodes that compiling words are built from. Handlers take their operands from
// the value stack, the last pushed first, and many act on the compiler state: they append cells,
// patch earlier ones, or flag the building word. Control structures keep their bookkeeping as
// block tokens on the temp stack, so what one handler pushes a later one checks or drops. Slot and
// dispatch opcodes only pass on to functions of the frontend. The table at the end ties the
// handlers to their opcodes.
CompilerState& compiler(RunCtx& c) {
    return *c.task->compilerState;
}

CodeTable& compileCT(RunCtx& c) {
    return *compiler(c).dc->ct;
}

void opCompileLit(RunCtx& c) {
    Value v = c.ds().pop();
    compileEmitLiteralCells(c.task, c.task->compilerState.get(), c.task->dc, v);
}

void opHere(RunCtx& c) {
    c.ds().push(Value::ofInt(compileCT(c).len()));
}

void opComma(RunCtx& c) {
    const int32_t cell = popInt(c.ds());
    compileAppend(compiler(c), cell);
}

// ( value idx -- ): the index is on top. The ownership check has to precede the write, since it is
// what keeps a task from changing cells it may not touch.
void opCTStore(RunCtx& c) {
    const int32_t idx = popInt(c.ds());
    const int32_t value = popInt(c.ds());
    refuseUnownedCell(c.task, compileCT(c), idx);
    compileCT(c).write(idx, value);
}

// Patches the operand cell at a popped index to jump to the end plus `past` cells. The index
// is checked before the offset is worked out, which could overflow for one far outside.
void patchForward(RunCtx& c, int32_t past) {
    const int32_t a = popInt(c.ds());
    CodeTable& ct = compileCT(c);
    if (a < 0 || a >= ct.len()) raiseTableWrite(a, ct.len());
    refuseUnownedCell(c.task, ct, a);
    // The offset counts from the cell after the operand. With the operand at 10 and 15 cells laid
    // down, 15 - 10 - 1 gives 4, and 11 + 4 is 15, the next free cell; with past 1 the offset is 5
    // and the target 16.
    ct.write(a, ct.len() - a - 1 + past);
}

void opResolve(RunCtx& c) {
    patchForward(c, 0);
}

// Lands one cell beyond the present end, so the jump passes over a cell that is still to be laid
// down there.
void opBreakResolve(RunCtx& c) {
    patchForward(c, 1);
}

void opSetWordFlags(RunCtx& c) {
    refuseSystemCell(c);
    Value v = c.ds().pop();
    if (!v.isInt() && !v.isUint()) raise("setWordFlags: expected Int or Uint");
    const auto flags = static_cast<WordFlag>(v.bits32());
    Dictionary& dict = *compiler(c).dc->dict;
    // A colon word under construction takes the flags first; otherwise they go to the newest colon
    // word in the dictionary. The flag word thus works both inside a definition and after it.
    if (Word* w = dict.peekBuilding(); w && w->isColon()) {
        refuseWordChange(c.task, *w);
        w->addFlags(flags);
        return;
    }
    // Searches from the newest word back, passing over empty entries and words that are not colon
    // words.
    for (int32_t i = dict.len() - 1; i >= 0; i--) {
        Word* w = dict.wordAt(i);
        if (w && w->isColon()) {
            refuseWordChange(c.task, *w);
            w->addFlags(flags);
            return;
        }
    }
    raise("immediate: no compiled word to flag");
}

// The id in c.subCode picks the handler; runRuntimeDispatch raises on one outside its table.
void opTransition(RunCtx& c) {
    runRuntimeDispatch(c.subCode, c.frame);
}

void opCompileSubCode(RunCtx& c) {
    // Returns before the pop, so outside compiling the stack is left as it was.
    if (!c.task->isCompiling()) return;
    const int32_t n = popInt(c.ds());
    // The opcode cell goes first and its operand directly after it.
    compileAppend(compiler(c), op(Op::DoSubCode));
    compileAppend(compiler(c), n);
}

// Sets the id that opTransition reads, so it has to run before it.
void opSubCodeFromDS(RunCtx& c) {
    c.subCode = popInt(c.ds());
}

void opAllotDtSlotToWord(RunCtx& c) {
    runAllotDtSlotToWord(c.task, c.rp);
}

void opDTRef(RunCtx& c) {
    runDTRef(c.task, c.execDC, c.rp);
}

void opDTConst(RunCtx& c) {
    runDTConst(c.execDC, c.rp);
}

void opPushBlock(RunCtx& c) {
    const int32_t kind = popInt(c.ds());
    if (kind == BlockKind::Try) {
        Word* w = compiler(c).dc->dict->peekBuilding();
        // openSubStart is 0 or more while a subword is open and -1 otherwise, as finishColon
        // resets it.
        if (w && w->openSubStart >= 0) raise("try is not allowed inside a subword");
    }
    pushBlockToken(c.rp->tempStack, kind);
}

void opAcceptDropBlock(RunCtx& c) {
    acceptDropBlock(c.rp->tempStack, popInt(c.ds()));
}

void opPanicDropBlock(RunCtx& c) {
    const int32_t kind = popInt(c.ds());
    const std::string msg = popString(c.ds());
    panicDropBlock(c.rp->tempStack, msg, kind);
}

void opPanicRequireBlock(RunCtx& c) {
    const int32_t kind = popInt(c.ds());
    const std::string msg = popString(c.ds());
    panicRequireBlock(c.rp->tempStack, msg, kind);
}

// ( n msg kind -- ), popped from the right.
void opPanicRequireNKind(RunCtx& c) {
    const int32_t kind = popInt(c.ds());
    const std::string msg = popString(c.ds());
    const int32_t n = popInt(c.ds());
    panicRequireNKind(c.rp->tempStack, n, msg, kind);
}

void opPanicRequireOneOfKind(RunCtx& c) {
    const std::string msg = popString(c.ds());
    Value list = c.ds().pop();
    // The look-up of 0 is only a probe: a negative answer marks an object that cannot be searched
    // as a list, while a list without a 0 still passes. The isObject test must stay first, as it
    // guards asObject.
    if (!list.isObject() || list.asObject()->hasItemFromAny(Value::ofInt(0)) < 0) {
        raisef("panicRequireOneOfKind: expected List, got %T", list);
    }
    // A bare pointer is enough for the lambda, because the local list holds the object until the
    // call returns.
    const Object* o = list.asObject();
    panicRequireOneOfKind(
        c.rp->tempStack, msg, [o](int32_t k) { return o->hasItemFromAny(Value::ofInt(k)) == 1; });
}

void opSetBlockMark(RunCtx& c) {
    const int32_t pos = popInt(c.ds());
    blockTokenOf(c.rp->tempStack.peek())->setMark(pos);
}

void opContinueMark(RunCtx& c) {
    c.ds().push(Value::ofInt(continueMark(c.rp->tempStack)));
}

void opAssertSwitchNest(RunCtx& c) {
    panicIfSwitchNotInArm(c.rp->tempStack,
        "'switch' cannot nest directly inside 'switch' (only inside case/default)");
}

void opGetCompileStateFlags(RunCtx& c) {
    c.ds().push(Value::ofInt(bitsOf(compiler(c).compileState)));
}

void opSetCompileStateFlags(RunCtx& c) {
    // Replaces the whole set of bits, so a caller that wants to change one has to read the flags
    // first and put the others back. The lock check applies only when Compiling is among the new
    // bits, and it runs before the state changes.
    const auto flags = static_cast<CompileBit>(popInt(c.ds()));
    if (hasAny(flags, CompileBit::Compiling))
        compiler(c).dc->panicIfLockedOrSealed("set compile state");
    compiler(c).compileState = flags;
}

void opRecurse(RunCtx& c) {
    raiseIf(bootstrapEmitRecurse(compiler(c)));
}

// Lays a reference to the word named by the operand cell into the code being compiled. Module 0 in
// the token means the context that is executing: module 0 with index 5 is word 5 of execDC.
// Another number is looked up among the modules, and above 1 it must first pass the reach check.
void opDoEmit(RunCtx& c) {
    const auto xt = static_cast<uint32_t>(c.readOperand());
    const VirtAddr a = decodeVirt(xt);
    if (a.module > 1) refuseUnreachedModule(c.task, a.module, c.execDC);
    DictionaryContext* dc = a.module != 0 ? Modules::instance().dcForModule(a.module) : c.execDC;
    // A missing context, dictionary or word all end as null, so one test below covers the three.
    Word* w = dc && dc->dict ? dc->dict->wordAt(a.index) : nullptr;
    if (!w) raisef("doEmit: invalid virtual word xt %x", xt);
    raiseIf(compileWordRef(w, c.task));
}

// A handler is tied to its opcode only by its row here, so a new one needs a row as well as a
// function.
constexpr OpHandlerRow kCompileOps[] = {
    {Op::CompileLit, opCompileLit},
    {Op::CTHere, opHere},
    {Op::CTComma, opComma},
    {Op::CTStore, opCTStore},
    {Op::CTPatchForward, opResolve},
    {Op::CTPatchForwardNext, opBreakResolve},
    {Op::SetWordFlags, opSetWordFlags},
    {Op::Transition, opTransition},
    {Op::CompileSubCode, opCompileSubCode},
    {Op::SubCodeFromDS, opSubCodeFromDS},
    {Op::AllotDtSlotToWord, opAllotDtSlotToWord},
    {Op::DTRef, opDTRef},
    {Op::DTConst, opDTConst},
    {Op::PushBlock, opPushBlock},
    {Op::AcceptDropBlock, opAcceptDropBlock},
    {Op::PanicDropBlock, opPanicDropBlock},
    {Op::PanicRequireBlock, opPanicRequireBlock},
    {Op::PanicRequireNKind, opPanicRequireNKind},
    {Op::PanicRequireOneOfKind, opPanicRequireOneOfKind},
    {Op::SetBlockMark, opSetBlockMark},
    {Op::ContinueMark, opContinueMark},
    {Op::AssertSwitchNest, opAssertSwitchNest},
    {Op::GetCompileStateFlags, opGetCompileStateFlags},
    {Op::SetCompileStateFlags, opSetCompileStateFlags},
    {Op::Recurse, opRecurse},
    {Op::DoEmit, opDoEmit},
};
constexpr LinkedLibrary kCompileWords {"frontend/compile", Library::Core, {}, kCompileOps, {}};

} // namespace

ORVEK_LINKED_LIBRARY(kCompileWords)

} // namespace orvek
