// The run loop. The jumps, literals, calls, returns and the commonest stack and arithmetic
// operations are executed inline; every other opcode goes to its handler in a topic file.
#include "kernel/run_loop.h"

#include "kernel/fault_report.h"
#include "kernel/modules.h"
#include "kernel/ops.h"
#include "kernel/range_iter.h"
#include "kernel/run_loop_steps.h"
#include "kernel/task_tree.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

namespace orvek {

namespace {

[[noreturn]] __attribute__((cold, noinline)) void raiseNotImplemented(int32_t opcode) {
    raisef("%s: not implemented in this build", opCodeName(opcode));
}

#if ORVEK_TRACE
// Writes one line per step to standard error while ORVEK_TRACE is set in the environment.
void traceStep(DictionaryContext* dc, int32_t ip, int32_t opcode, RunProvider* rp) {
    static const bool enabled = std::getenv("ORVEK_TRACE") != nullptr;
    if (!enabled) return;
    std::fprintf(stderr, "trace: %s ct:%d %s ds=%d rs=%d\n", dc ? dc->name.c_str() : "?", ip - 1,
        opCodeName(opcode).c_str(), rp->dataStack.len(), rp->returnStack.len());
}
#endif

// A run started from inside another one (a compound path that runs a word, a word run by
// native code) nests on the native stack as well as on the return stack. Native frames are far
// larger under the sanitizers, and threads may have smaller stacks, so the native stack can
// run out first; a run that would leave less than this much of it is refused as a
// return-stack overflow instead of letting the process die.
#if defined(__SANITIZE_ADDRESS__)
constexpr uintptr_t kNativeStackReserve = uintptr_t {1} << 20;
#else
constexpr uintptr_t kNativeStackReserve = uintptr_t {256} << 10;
#endif

// The lowest address of this thread's stack plus the reserve, or 0 when it is not known.
uintptr_t nativeStackFloor() {
    thread_local const uintptr_t floor = [] {
        uintptr_t low = 0;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0 && size > 2 * kNativeStackReserve)
                low = reinterpret_cast<uintptr_t>(addr) + kNativeStackReserve;
            pthread_attr_destroy(&attr);
        }
        return low;
    }();
    return floor;
}

// Kept out of line: the frame address would otherwise make run() keep a frame pointer, and the
// loop needs that register more.
__attribute__((noinline)) void checkNativeStackRoom(const ReturnStack& rs) {
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (ORVEK_UNLIKELY(here < nativeStackFloor())) raiseStackOverflow(rs.name());
}

void unimplemented(RunCtx& c) {
    raiseNotImplemented(c.op);
}

std::array<OpHandler, kAxiomCount>& handlerTable() {
    static std::array<OpHandler, kAxiomCount> table = [] {
        std::array<OpHandler, kAxiomCount> t {};
        t.fill(&unimplemented);
        return t;
    }();
    return table;
}

[[noreturn]] __attribute__((cold, noinline)) void raiseCSNil() {
    raise("CS is nil");
}

[[noreturn]] __attribute__((cold, noinline)) void raiseInvalidOpcode(int32_t opcode) {
    if (opcode == 0) raise("Atempt to execute OpCode 0 (INVALID)");
    raisef("Invalid opcode: %s", opCodeName(opcode));
}

[[noreturn]] __attribute__((cold, noinline)) void raiseJumpOutOfTable(int32_t target, int32_t len) {
    raiseTableRead(target, len);
}

} // namespace

void setOpHandler(int32_t opcode, OpHandler h) {
    handlerTable()[static_cast<size_t>(opcode)] = h;
}

OpHandler opHandler(int32_t opcode) {
    return handlerTable()[static_cast<size_t>(opcode)];
}

int32_t RunCtx::readOperand() {
    return code[ip++];
}

void RunCtx::jumpTo(int32_t target) {
    if (ORVEK_UNLIKELY(!ct->isFetchable(target))) raiseJumpOutOfTable(target, ct->len());
    ip = target;
}

ValueStack& RunCtx::useCS() {
    if (ORVEK_UNLIKELY(!cs)) raiseCSNil();
    return *cs;
}

void RunCtx::nest(int32_t moduleOperand, int32_t offset) {
    if (!execDC) raise("nestIntoColon: nil execDC");
    ColonFrameMark& f = rp->returnStack.pushNew(ip);
    if (moduleOperand != 0) {
        f.lastDC = execDC;
        setExecDC(Modules::instance().dcForModule(moduleOperand));
    }
    jumpTo(offset);
}

void RunCtx::unnest() {
    ReturnStack& rs = rp->returnStack;
    ColonFrameMark& f = rs.peek();
    const int32_t ret = f.lastIP;
    DictionaryContext* back = f.lastDC;
    rs.toss();
    ip = ret;
    if (back) setExecDC(back);
}

Word* wordForXT(RunCtx& c, uint32_t xt) {
    const VirtAddr a = decodeVirt(xt);
    DictionaryContext* dc = c.execDC;
    if (a.module != 0) {
        DictionaryContext* owner = Modules::instance().dcForModule(a.module);
        // Core and the running module are every task's; any other module must be one the task
        // reaches, or a session could run another's words by writing their numbers.
        if (a.module != 1 && (!dc || a.module != dc->moduleId))
            refuseUnreachedModule(c.task, a.module, dc);
        dc = owner;
    }
    Word* w = dc && dc->dict ? dc->dict->wordAt(a.index) : nullptr;
    if (!w) raisef("exec: invalid xt %v", xt);
    return w;
}

int32_t armExecWord(RunCtx& c, Word* word) {
    if (!word) raise("armExecWord: nil word");
    const bool refused = c.task
        ? wordRefused(*word, c.task->restrict.load(std::memory_order_relaxed), c.task->systemMode)
        : wordRefused(*word, 0, false);
    if (ORVEK_UNLIKELY(refused)) raise("operation not allowed");
    if (word->subCode >= 0) c.subCode = word->subCode;
    // Each field is read once: the word's Word properties may change it meanwhile.
    const int32_t dtIdx = word->dtIdx.load(std::memory_order_relaxed);
    const ModuleID module = word->moduleId.load(std::memory_order_relaxed);
    if (word->isAxiom()) {
        const int32_t opcode = word->opCode.load(std::memory_order_relaxed);
        // A slot word made by hand names a slot of its own module, but these opcodes read the
        // table of the code that runs it: run from another module's code (a library word that
        // runs a token it was given) it would reach that module's slots.
        if (ORVEK_UNLIKELY(dtIdx >= 0 && module > 0 && c.execDC && module != c.execDC->moduleId
                && (opcode == op(Op::DTRef) || opcode == op(Op::Defer)))) {
            raise("operation not allowed");
        }
        if (dtIdx >= 0) c.ds().push(Value::ofInt(dtIdx));
        return opcode;
    }
    if (dtIdx >= 0) c.ds().push(Value::ofInt(dtIdx));
    const int32_t entry = word->colonCode.load(std::memory_order_relaxed);
    if (entry < 0) raisef("exec: colon word %q has no entry", word->name());
    c.nest(module == c.execDC->moduleId ? 0 : module, entry);
    return -1;
}

void refuseSystemCell(const RunCtx& c) {
    if (c.task && !c.task->systemMode && c.execDC != globalDC()) raise("operation not allowed");
}

int32_t popExecXT(ValueStack& ds) {
    Value v = ds.pop();
    if (!v.isInt()) raisef("exec: TOS is %T, want VirtualAddr or Int XT", v);
    return v.asInt();
}

void unnestReturnStackTo(ReturnStack& rs, int32_t depth) {
    if (rs.len() < depth) raisef("return stack underflow: len %d < nest floor %d", rs.len(), depth);
    while (rs.len() > depth)
        rs.toss();
}

namespace {

// Where a run starts: the decoded instruction pointer and the pending word or operation.
void startRun(RunCtx& c) {
    Task* task = c.task;
    const VirtAddr a = decodeVirt(static_cast<uint32_t>(task->ip));
    DictionaryContext* dc = a.module != 0 ? Modules::instance().dcForModule(a.module) : globalDC();
    if (!dc) dc = task->dc;
    if (!dc) raise("nestIntoColon: nil execDC");
    c.setExecDC(dc);
    c.ip = a.index;
    if (task->pendingExecWord) {
        Ref<Word> w = std::move(task->pendingExecWord);
        task->pendingExecWord = nullptr;
        if (w->requiresStackContext()) {
            const int32_t sel = task->pendingExecCS;
            if (sel < 0 || sel >= RunProvider::kStackSelectors)
                raisef("pendingExec: selector %d out of range [0,%d)", sel,
                    RunProvider::kStackSelectors);
            c.cs = c.rp->stackBySelector(sel);
        }
        const int32_t opcode = armExecWord(c, w.get());
        if (opcode >= 0) c.force->force(opcode);
        return;
    }
    if (task->pendingForceOp != 0) {
        c.force->force(task->pendingForceOp);
        task->pendingForceOp = 0;
    }
}

// A break ends the waits it finds, and a word whose wait it ended fails with a fault. While that
// break is still to be taken, the fault is its doing: the run ends as the break ends it.
void endRunByBreak(RunCtx& c) {
    Task* task = c.task;
    task->forceCell().noteBreakTaken();
    if (c.execDC) task->ip = static_cast<int32_t>(encodeVirt(c.execDC->moduleId, c.ip));
    if (task->doneChan) task->doneChan->post(nullptr);
}

// The fault recovery: record, roll back an open transaction, capture and hand over.
void recoverFromFault(RunCtx& c, const std::string& message, const Error& raised) {
    RunProvider* rp = c.rp;
    Task* task = c.task;
    rp->lastOp = c.op;
    rp->lastIP = c.ip;
    rp->lastExecDC = c.execDC;
    if (task && task->compilerState && task->compilerState->txnActive) {
        (void)task->compilerState->tryRollbackTransaction();
        if (auto* tokens = dynamic_cast<TokenSource*>(rp->parser.object()))
            tokens->drainToStreamEOF();
    }
    RunFaultPtr rf = captureRunFault(task, rp, message, c.op, c.ip);
    if (!task || !task->doneChan) {
        if (raised) throw Fault(raised);
        throw Fault(message);
    }
    task->doneChan->post(rf);
    escalateFaultUp(task, rf, rp);
}

} // namespace

void run(Task* task, RunProvider* rp) {
    using namespace steps;
    if (!rp) raise("Run: nil RunProvider");
    RunActivation active(*task);
    RunCtx c;
    c.task = task;
    c.rp = rp;
    c.force = &task->forceCell();
    c.frame.task = task;
    c.frame.rp = rp;
    c.frame.subCode = &c.subCode;
    c.frame.forceOp = c.force;
    ValueStack& ds = rp->dataStack;
    ReturnStack& rs = rp->returnStack;
    ForceCell* const force = c.force;
    const auto& handlers = handlerTable();
    // The code of the executing table, the pointer to the next cell to fetch and the data
    // stack's top live in locals; they are written back to the run's state around every call
    // that can read or change them. c.ip holds -1 while the locals are the current ones,
    // which the fault recovery relies on.
    constexpr int32_t kIpInLocal = -1;
    const int32_t* code = nullptr;
    const int32_t* pc = nullptr;
    int32_t opcode = 0;
    // The executing context's data table and the largest index a jump may reach in its code.
    const DataTable* dt = nullptr;
    uint32_t jumpLimit = 0;
    uintptr_t jumpLimitBytes = 0;
    // The code table's step entries, as a distance from its cells (see ORVEK_NEXT_FAST).
    [[maybe_unused]] intptr_t stepDelta = 0;
    DataRegs d;
    LoopCache loops;
    // The stacks a stack-context selector names, looked up once per run.
    std::array<ValueStack*, RunProvider::kStackSelectors> selectable {};
    for (int32_t sel = 0; sel < RunProvider::kStackSelectors; sel++)
        selectable[static_cast<size_t>(sel)] = rp->stackBySelector(sel);
    try {
        checkNativeStackRoom(rs);
        rp->withTaskFindScope(task);
        startRun(c);
        ORVEK_LOAD_DC();
        pc = code + c.ip;
        d.load(ds);
        c.ip = kIpInLocal;
#if ORVEK_COMPUTED_GOTO
        // Each operation ends with its own fetch and indirect jump, which the branch
        // predictor can tell apart per operation.
        static void* const kTargets[kAxiomCount + 1] = {
#define AXIOM(n, host, word, flags, sec, dispatch, effect) ORVEK_TARGET_##dispatch(host)
#include "kernel/axioms.def"
#undef AXIOM
            &&L_Default, // every number outside the table
        };
        // Steps are offsets from the decode step, which is offset 0: a clear entry.
        char* const stepBase = static_cast<char*>(&&L_Decode);
        static const int32_t kStepOf[kAxiomCount] = {
#define AXIOM(n, host, word, flags, sec, dispatch, effect) ORVEK_STEP_##dispatch(host)
#include "kernel/axioms.def"
#undef AXIOM
        };
        // The steps of `i` by what follows it: nothing, `+` or `-` after an Int literal; then
        // nothing, or `@()` or `!()` after a selection of the data stack or of another stack,
        // each without and with the `(cs) 0` that follows a prefixed word.
#define ORVEK_INDEX_OFFSET(Lit, Shape, LitOp, Item, OnData, Rearm)                                 \
    ORVEK_STEP_OFFSET(L_Index##Lit##Shape),
        static const int32_t kIndexSteps[3][9] = {
            {ORVEK_INDEX_SHAPES(ORVEK_INDEX_OFFSET, Plain, 0)},
            {ORVEK_INDEX_SHAPES(ORVEK_INDEX_OFFSET, Add, op(Op::Add))},
            {ORVEK_INDEX_SHAPES(ORVEK_INDEX_OFFSET, Sub, op(Op::Sub))},
        };
#undef ORVEK_INDEX_OFFSET
        // The steps of an Int operator after an Int literal, after `(cs) 0 dup` and a literal,
        // after `i`, after `j` and after `i j`, by the operator's place in kIntOperatorOrder;
        // and of a comparison after `(cs) 0 dup2`.
        enum OperatorAfter : size_t { kAfterLiteral, kAfterDupLiteral, kAfterI, kAfterJ, kAfterIJ };
#define ORVEK_LIT_OFFSET(Name) ORVEK_STEP_OFFSET(L_Lit##Name),
#define ORVEK_DUP_LIT_OFFSET(Name) ORVEK_STEP_OFFSET(L_CS0DupLit##Name),
#define ORVEK_I_OFFSET(Name) ORVEK_STEP_OFFSET(L_IOp##Name),
#define ORVEK_J_OFFSET(Name) ORVEK_STEP_OFFSET(L_JOp##Name),
#define ORVEK_IJ_OFFSET(Name) ORVEK_STEP_OFFSET(L_IJOp##Name),
#define ORVEK_DUP2_OFFSET(Name) ORVEK_STEP_OFFSET(L_CS0Dup2##Name),
        static const int32_t kOperatorSteps[5][std::size(kIntOperatorOrder)] = {
            {ORVEK_INT_OPERATORS(ORVEK_LIT_OFFSET)},
            {ORVEK_INT_OPERATORS(ORVEK_DUP_LIT_OFFSET)},
            {ORVEK_INT_OPERATORS(ORVEK_I_OFFSET)},
            {ORVEK_INT_OPERATORS(ORVEK_J_OFFSET)},
            {ORVEK_INT_OPERATORS(ORVEK_IJ_OFFSET)},
        };
        static const int32_t kDup2Steps[] = {ORVEK_INT_COMPARISONS(ORVEK_DUP2_OFFSET)};
#undef ORVEK_LIT_OFFSET
#undef ORVEK_DUP_LIT_OFFSET
#undef ORVEK_I_OFFSET
#undef ORVEK_J_OFFSET
#undef ORVEK_IJ_OFFSET
#undef ORVEK_DUP2_OFFSET
        // The step of an operator after something, or `otherwise` when the cell holds none.
        auto operatorStep = [](OperatorAfter after, int32_t cell, int32_t otherwise) {
            const int32_t place = intOperatorPlace(cell);
            return place < 0 ? otherwise : kOperatorSteps[after][static_cast<size_t>(place)];
        };
        auto indexStep = [&](const int32_t* cells) {
            size_t lit = 0;
            const int32_t* next = cells + 1;
            if (next[0] == op(Op::DoLit) && (next[2] == op(Op::Add) || next[2] == op(Op::Sub))) {
                lit = next[2] == op(Op::Add) ? 1 : 2;
                next += 3;
            }
            size_t item = 0;
            if (next[0] == op(Op::DoCSSelect)
                && static_cast<uint32_t>(next[1])
                    < static_cast<uint32_t>(RunProvider::kStackSelectors)
                && isItemByOrdinal(next[2])) {
                item = (next[2] == op(Op::AtIndex) ? 1 : 5) + (next[1] == 0 ? 0 : 2)
                    + (next[3] == op(Op::DoCSSelect) && next[4] == 0 ? 1 : 0);
            }
            if (lit != 0 || item != 0) return kIndexSteps[lit][item];
            const int32_t alone = operatorStep(kAfterI, cells[1], kIndexSteps[0][0]);
            return cells[1] == op(Op::J) ? operatorStep(kAfterIJ, cells[2], alone) : alone;
        };
#endif
        for (;;) {
#if ORVEK_COMPUTED_GOTO
        forced:
#endif
            if (ORVEK_UNLIKELY(force->pending()) && (opcode = force->take()) >= 0) {
                // A forced opcode, or Stop for a break, runs before the next cell.
            } else {
                opcode = *pc++;
            }
        dispatch:
#if ORVEK_TRACE
            d.save(ds);
            traceStep(c.execDC, ORVEK_IP(), opcode, rp);
#endif
#if ORVEK_COMPUTED_GOTO
            ORVEK_JUMP();
#endif
            switch (opcode) {
                ORVEK_OP(Stop)
                d.save(ds);
                task->ip = static_cast<int32_t>(encodeVirt(c.execDC->moduleId, ORVEK_IP()));
                if (task->doneChan) task->doneChan->post(nullptr);
                return;
                ORVEK_OP(DoLit0)
                d.pushInt(ds, 0);
                ORVEK_NEXT_FAST();
                ORVEK_OP(DoLitB)
                d.pushBool(ds, *pc++ != 0);
                ORVEK_NEXT_FAST();
                ORVEK_OP(DoLitI)
                d.pushInt(ds, *pc++);
                ORVEK_NEXT_FAST();
                ORVEK_OP(DoLitU)
                d.push(ds, Value::ofUint(static_cast<uint32_t>(*pc++)));
                ORVEK_NEXT_FAST();
                ORVEK_OP(DoLitF) {
                    const auto bits = static_cast<uint32_t>(*pc++);
                    float f;
                    std::memcpy(&f, &bits, sizeof f);
                    d.push(ds, Value::ofFloat(f));
                    ORVEK_NEXT_FAST();
                }
                ORVEK_OP(DoLitNull)
                d.push(ds, Value());
                ORVEK_NEXT_FAST();
                // A computed goto leaves a scope without running destructors, so every value held
                // by an operation lives in a block that closes before the next dispatch.
                ORVEK_OP(DoLit)
                ORVEK_LITERAL(intWithLiteral(d, *pc, static_cast<int32_t>(bits)), *pc)
                ORVEK_OP(Nest) {
                    const int32_t m = *pc;
                    const int32_t off = pc[1];
                    pc += 2;
                    if (m == 0) {
                        rs.pushNew(ORVEK_IP());
                        loops.forget();
                        ORVEK_CHECK_JUMP(off);
                        pc = code + off;
                    } else {
                        ORVEK_CALL(c.nest(m, off));
                    }
                    ORVEK_NEXT();
                }
                ORVEK_OP(Unnest) {
                    DictionaryContext* back;
                    const int32_t ret = rs.popFrame(back);
                    loops.forget();
                    if (back) {
                        c.setExecDC(back);
                        ORVEK_LOAD_DC();
                    }
                    pc = code + ret;
                    ORVEK_NEXT();
                }
                ORVEK_OP(Branch) {
                    ORVEK_TAKE_JUMP(pc);
                    ORVEK_NEXT();
                }
                ORVEK_OP(BranchQ)
                ORVEK_BRANCH_Q(ORVEK_TAKE_JUMP(offsetCell))
                ORVEK_OP(BoolNot)
                if (d.top[-1].isBool()) {
                    d.top[-1].setScalarBool(!d.top[-1].asBool());
                    ORVEK_BRANCH_ON_BOOL_TOP();
                    ORVEK_NEXT_FAST();
                }
                ORVEK_CALL(doMonadicBooleanOp(ds, opcode));
                ORVEK_NEXT();
                ORVEK_OP(DoCSSelect) {
                    const int32_t sel = *pc++;
                    if (sel == 0) {
                        opcode = *pc++;
                        if (const Fused f = fusedDataStackWord(d, ds, opcode, pc); f != Fused::No) {
                            c.cs = nullptr;
                            if (f == Fused::WithComparison) {
                                opcode = *pc++;
                                ORVEK_BRANCH_ON_BOOL_TOP();
                            }
                            ORVEK_NEXT_FAST();
                        }
                        pc--;
                        opcode = op(Op::DoCSSelect);
                    }
                    // `@()` or `!()` on a plain list, or `@{}`, `?{}` or `!{}` on a map, done at
                    // once when the list or map takes the operands without a fault. A prefixed word
                    // is compiled with `(cs) 0` after it, which only arms the data stack again; it
                    // is taken here as well.
                    if (const int32_t next = *pc; (isItemByOrdinal(next) || isItemByKey(next))
                        && static_cast<uint32_t>(sel) < selectable.size()
                        && fusedItem(d,
                            itemReceiver(d, *selectable[static_cast<size_t>(sel)], sel == 0, next),
                            next)) {
                        opcode = next;
                        pc++;
                        ORVEK_REARM_AFTER_ITEM();
                        ORVEK_NEXT_FAST();
                    }
                    if (ORVEK_UNLIKELY(static_cast<uint32_t>(sel) >= selectable.size()))
                        raisef("(cs): selector %d out of range [0,%d)", sel,
                            RunProvider::kStackSelectors);
                    c.cs = selectable[static_cast<size_t>(sel)];
                    ORVEK_NEXT_FAST();
                }
                ORVEK_OP(DoSubCode)
                c.subCode = *pc++;
                ORVEK_NEXT_FAST();
                ORVEK_OP(CtImmDs)
                d.pushInt(ds, *pc++);
                ORVEK_NEXT_FAST();
                // The stack-context words work on whichever stack was selected, the data stack
                // included, so they run on the stack itself with the registers written back.
                ORVEK_OP(Dup)
                ORVEK_CALL({
                    ValueStack& st = c.useCS();
                    st.push(st.peek());
                    c.cs = nullptr;
                });
                ORVEK_NEXT();
                ORVEK_OP(Drop)
                ORVEK_CALL({
                    c.useCS().pop();
                    c.cs = nullptr;
                });
                ORVEK_NEXT();
                ORVEK_OP(Swap)
                ORVEK_CALL({
                    ValueStack& st = c.useCS();
                    if (st.len() < 2) raiseStackUnderflow(st.name());
                    std::swap(st.topUnchecked(), st.fromTopUnchecked(1));
                    c.cs = nullptr;
                });
                ORVEK_NEXT();
                ORVEK_OP(Over)
                ORVEK_CALL({
                    ValueStack& st = c.useCS();
                    st.push(st.at(1));
                    c.cs = nullptr;
                });
                ORVEK_NEXT();
                ORVEK_OP(DDup)
                d.pushCopyOf(ds, 0);
                ORVEK_NEXT_FAST();
                ORVEK_OP(DDrop)
                (void)d.pop(ds);
                ORVEK_NEXT_FAST();
                ORVEK_OP(DSwap)
                d.need(ds, 2);
                std::swap(d.top[-1], d.top[-2]);
                ORVEK_NEXT_FAST();
                ORVEK_INT_PAIR(Add, doDyadicArithOp(ds, opcode))
                ORVEK_INT_PAIR(Sub, doDyadicArithOp(ds, opcode))
                ORVEK_INT_PAIR(Mul, doDyadicArithOp(ds, opcode))
                ORVEK_INT_PAIR(Div, doDyadicArithOp(ds, opcode))
                ORVEK_INT_PAIR(Rem, integralRem(ds))
                ORVEK_INT_PAIR(LessThan, doDyadicCompareOp(ds, opcode))
                ORVEK_INT_PAIR(GreaterThan, doDyadicCompareOp(ds, opcode))
                ORVEK_INT_PAIR(LessThanOrEqual, doDyadicCompareOp(ds, opcode))
                ORVEK_INT_PAIR(GreaterThanOrEqual, doDyadicCompareOp(ds, opcode))
                ORVEK_INT_PAIR(Equal, doDyadicEquateOp(ds, opcode))
                ORVEK_INT_PAIR(NotEqual, doDyadicEquateOp(ds, opcode))
                ORVEK_OP(Exec) {
                    int32_t next;
                    ORVEK_CALL({
                        const auto xt = static_cast<uint32_t>(popExecXT(ds));
                        if (xt == 0) raise("exec: VirtXT was 0");
                        next = armExecWord(c, wordForXT(c, xt));
                    });
                    if (next >= 0) {
                        opcode = next;
                        goto dispatch;
                    }
                    ORVEK_NEXT();
                }
                ORVEK_OP(ExecWord) {
                    int32_t next;
                    ORVEK_CALL({
                        Value v = ds.pop();
                        auto* w = v.as<Word>();
                        if (!w) raiseTypeMismatch("Word", v);
                        next = armExecWord(c, w);
                    });
                    if (next >= 0) {
                        opcode = next;
                        goto dispatch;
                    }
                    ORVEK_NEXT();
                }
                // The two share one body; each label keeps its own opcode for it.
                ORVEK_OP(Defer)
                goto deferBody;
                ORVEK_OP(BootstrapDefer)
            deferBody : {
                int32_t next;
                ORVEK_CALL({
                    const int32_t slot = popInt(ds);
                    DictionaryContext* dc = opcode == op(Op::Defer) ? c.execDC : globalDC();
                    int32_t xt;
                    {
                        Value target = dc->dt->load(slot);
                        if (opcode == op(Op::BootstrapDefer) && target.isInt()
                            && target.asInt() == 0) {
                            raisef("bootstrapDefer: unset target at core DT[%d]", slot);
                        }
                        if (!target.isInt()) raiseTypeMismatch("int", target);
                        xt = target.asInt();
                    }
                    if (xt == 0) raise("exec: VirtXT was 0");
                    next = armExecWord(c, wordForXT(c, static_cast<uint32_t>(xt)));
                });
                if (next >= 0) {
                    opcode = next;
                    goto dispatch;
                }
                ORVEK_NEXT();
            }
                ORVEK_OP(ForeachLoopTop)
                ORVEK_LOOP_TOP(*pc == op(Op::BranchQ))
                ORVEK_LOOP_INDEX(I, 0)
                ORVEK_LOOP_INDEX(J, 1)
                ORVEK_LOOP_INDEX(K, 2)
                ORVEK_OP(Paren)
                ORVEK_OP(Brace)
                ORVEK_OP(Bracket)
                opcode = op(Op::MarkContext);
                goto dispatch;
#if ORVEK_COMPUTED_GOTO
                // The first fetch of a cell: its step is worked out from the cell and the ones
                // after it, recorded beside it and taken.
            L_Decode : {
                const int32_t* const at = pc - 1;
                std::array<int32_t, CodeTable::kStepWindow> seen;
                for (size_t k = 0; k < seen.size(); k++)
                    seen[k] = __atomic_load_n(at + k, __ATOMIC_RELAXED);
                int32_t step = ORVEK_STEP_OFFSET(L_StepHandler);
                // Two cells outside the window that the step depends on, for a jump's target.
                int32_t farAt = -1;
                std::array<int32_t, 2> far {};
                const int32_t first = seen[0];
                if (first > 0 && first < kAxiomCount) step = kStepOf[first];
                if (first == op(Op::DoLit)) {
                    step = operatorStep(kAfterLiteral, seen[2], ORVEK_STEP_OFFSET(L_LitPush));
                } else if (first == op(Op::Branch) || first == op(Op::BranchQ)) {
                    // A target inside the table is checked here once.
                    const int32_t target
                        = relativeJumpTarget(static_cast<int32_t>(at + 2 - code), seen[1]);
                    if (static_cast<uint32_t>(target) <= jumpLimit) {
                        step = first == op(Op::Branch) ? ORVEK_STEP_OFFSET(L_BranchInTable)
                                                       : ORVEK_STEP_OFFSET(L_BranchQInTable);
                        // A jump to a loop top with its test goes on with it at once; the
                        // table re-checks those two cells as it records the step, and forgets
                        // every step when a loop top or its test changes.
                        if (first == op(Op::Branch)) {
                            farAt = target;
                            far = {__atomic_load_n(code + target, __ATOMIC_RELAXED),
                                __atomic_load_n(code + target + 1, __ATOMIC_RELAXED)};
                            if (far == CodeTable::kLoopTopCells) {
                                step = ORVEK_STEP_OFFSET(L_BranchToLoopTop);
                            } else {
                                farAt = -1;
                            }
                        }
                    }
                } else if (first == op(Op::Nest) && seen[1] == 0
                    && static_cast<uint32_t>(seen[2]) <= jumpLimit) {
                    step = ORVEK_STEP_OFFSET(L_NestLocal);
                } else if (first == op(Op::J)) {
                    step = operatorStep(kAfterJ, seen[1], step);
                } else if (first == op(Op::I)) {
                    step = indexStep(seen.data());
                } else if (first == op(Op::ForeachLoopTop) && seen[1] == op(Op::BranchQ)) {
                    step = ORVEK_STEP_OFFSET(L_LoopTopBranched);
                } else if (first == op(Op::DoCSSelect) && seen[1] == 0 && seen[2] == op(Op::Dup2)) {
                    const int32_t place = intOperatorPlace(seen[3]) - kFirstIntComparison;
                    step = place < 0 ? ORVEK_STEP_OFFSET(L_CS0Dup2)
                                     : kDup2Steps[static_cast<size_t>(place)];
                } else if (first == op(Op::DoCSSelect) && seen[1] == 0 && seen[2] == op(Op::Dup)
                    && seen[3] == op(Op::DoLit)) {
                    step = operatorStep(kAfterDupLiteral, seen[5], ORVEK_STEP_OFFSET(L_CS0Dup));
                } else if (first == op(Op::DoCSSelect) && seen[1] == 0) {
                    switch (seen[2]) {
#define ORVEK_CS0_CASE(Name)                                                                       \
    case op(Op::Name):                                                                             \
        step = ORVEK_STEP_OFFSET(L_CS0##Name);                                                     \
        break;
                        ORVEK_CS0_CASE(Dup)
                        ORVEK_CS0_CASE(Drop)
                        ORVEK_CS0_CASE(Swap)
                        ORVEK_CS0_CASE(Over)
                        ORVEK_CS0_CASE(Dup2)
                        ORVEK_CS0_CASE(Drop2)
#undef ORVEK_CS0_CASE
                    default:
                        break;
                    }
                }
                c.ct->recordStep(static_cast<int32_t>(at - code), step, seen.data(), farAt, far);
                goto* static_cast<void*>(stepBase + step);
            }
            L_StepHandler:
                opcode = pc[-1];
                goto L_Default;
                // An Int literal that no operator takes at once.
            L_LitPush:
                opcode = op(Op::DoLit);
                ORVEK_LITERAL(false, 0)
                // A literal followed by an operator: when both are Ints the operator is applied
                // at once.
#define ORVEK_LIT_STEP(Name)                                                                       \
    L_Lit##Name : opcode = op(Op::DoLit);                                                          \
    ORVEK_LITERAL(d.top[-1].isInt() && intOp<op(Op::Name)>(d.top[-1], static_cast<int32_t>(bits)), \
        op(Op::Name))
                ORVEK_INT_OPERATORS(ORVEK_LIT_STEP)
#undef ORVEK_LIT_STEP
                // Jumps whose target was found inside the table. A jump back to a loop's top
                // (as its step found it) goes on with the loop top at once.
            L_BranchInTable:
                opcode = op(Op::Branch);
                pc += 1 + *pc;
                ORVEK_NEXT();
            L_BranchToLoopTop:
                opcode = op(Op::Branch);
                pc += 2 + *pc;
                if (ORVEK_UNLIKELY(force->pending())) {
                    pc--;
                    goto forced;
                }
                goto L_LoopTopBranched;
            L_BranchQInTable:
                opcode = op(Op::BranchQ);
                ORVEK_BRANCH_Q(pc = offsetCell + 1 + *offsetCell)
                // A call within the context, its entry found inside the table.
            L_NestLocal:
                opcode = op(Op::Nest);
                {
                    const int32_t off = pc[1];
                    pc += 2;
                    rs.pushNew(ORVEK_IP());
                    loops.forget();
                    pc = code + off;
                }
                ORVEK_NEXT();
                // The loop top with its own test after it.
            L_LoopTopBranched:
                opcode = op(Op::ForeachLoopTop);
                ORVEK_LOOP_TOP(true)
                // `i` and what follows it, as its step found them.
                ORVEK_INDEX_SHAPES(ORVEK_INDEX_STEP, Plain, 0)
                ORVEK_INDEX_SHAPES(ORVEK_INDEX_STEP, Add, op(Op::Add))
                ORVEK_INDEX_SHAPES(ORVEK_INDEX_STEP, Sub, op(Op::Sub))
                // An Int operator's result made in the free slot above the top: the slot is
                // pushed, the operator becomes the operation a fault reports, `cells` more cells
                // are taken, and a comparison goes on to the branch after it.
#define ORVEK_PUSH_INT_RESULT(Name, cells)                                                         \
    do {                                                                                           \
        d.top++;                                                                                   \
        opcode = op(Op::Name);                                                                     \
        pc += (cells);                                                                             \
        if constexpr (isIntComparison(op(Op::Name))) ORVEK_BRANCH_ON_BOOL_TOP();                   \
        ORVEK_NEXT_FAST();                                                                         \
    } while (0)
                // `(cs) 0 dup`, an Int literal and an operator (`dup 1 -`, `dup 2 < if`): the
                // copy of an Int top takes the operator's result at once.
#define ORVEK_DUP_LIT_STEP(Name)                                                                   \
    L_CS0DupLit##Name : opcode = op(Op::Dup);                                                      \
    pc += 2;                                                                                       \
    {                                                                                              \
        const int32_t slot_ = pc[1];                                                               \
        Tag tag_;                                                                                  \
        uintptr_t bits_;                                                                           \
        if (d.top[-1].isInt() && d.top != d.end                                                    \
            && static_cast<uint32_t>(slot_) < static_cast<uint32_t>(dt->lenForRun())               \
            && dt->readScalar(slot_, tag_, bits_) && tag_ == Tag::Int) {                           \
            d.top->setScalarInt(d.top[-1].asInt());                                                \
            if (intOp<op(Op::Name)>(*d.top, static_cast<int32_t>(bits_))) {                        \
                c.cs = nullptr;                                                                    \
                ORVEK_PUSH_INT_RESULT(Name, 3);                                                    \
            }                                                                                      \
            d.top->emptyScalarSlot();                                                              \
        }                                                                                          \
    }                                                                                              \
    (void)fusedDataStackWord(d, ds, op(Op::Dup), pc);                                              \
    c.cs = nullptr;                                                                                \
    ORVEK_NEXT_FAST();
                ORVEK_INT_OPERATORS(ORVEK_DUP_LIT_STEP)
#undef ORVEK_DUP_LIT_STEP
                // `i` or `j` followed by an Int operator: an Int top takes the index at once.
#define ORVEK_INDEX_OP_STEP(Index, depth, Name)                                                    \
    L_##Index##Op##Name : opcode = op(Op::Index);                                                  \
    {                                                                                              \
        RangeIter* it = innermostRangeIter(rs, loops, depth);                                      \
        if (ORVEK_UNLIKELY(!it)) {                                                                 \
            ORVEK_CALL(handlers[static_cast<size_t>(opcode)](c));                                  \
            ORVEK_NEXT();                                                                          \
        }                                                                                          \
        if (d.top[-1].isInt() && intOp<op(Op::Name)>(d.top[-1], it->currentUnchecked())) {         \
            opcode = op(Op::Name);                                                                 \
            pc++;                                                                                  \
            if constexpr (isIntComparison(op(Op::Name))) ORVEK_BRANCH_ON_BOOL_TOP();               \
            ORVEK_NEXT_FAST();                                                                     \
        }                                                                                          \
        d.pushInt(ds, it->currentUnchecked());                                                     \
    }                                                                                              \
    ORVEK_NEXT_FAST();
#define ORVEK_I_OP_STEP(Name) ORVEK_INDEX_OP_STEP(I, 0, Name)
#define ORVEK_J_OP_STEP(Name) ORVEK_INDEX_OP_STEP(J, 1, Name)
                ORVEK_INT_OPERATORS(ORVEK_I_OP_STEP)
                ORVEK_INT_OPERATORS(ORVEK_J_OP_STEP)
#undef ORVEK_I_OP_STEP
#undef ORVEK_J_OP_STEP
#undef ORVEK_INDEX_OP_STEP
                // `i j` and an Int operator (`i j *`): the two indexes meet at once.
#define ORVEK_INDEXES_OP_STEP(Name)                                                                \
    L_IJOp##Name : opcode = op(Op::I);                                                             \
    {                                                                                              \
        RangeIter* it;                                                                             \
        RangeIter* outer;                                                                          \
        if (ORVEK_UNLIKELY(!innermostRangeIters(rs, loops, it, outer) || d.top == d.end))          \
            ORVEK_JUMP_TO_OP(I);                                                                   \
        d.top->setScalarInt(it->currentUnchecked());                                               \
        if (intOp<op(Op::Name)>(*d.top, outer->currentUnchecked()))                                \
            ORVEK_PUSH_INT_RESULT(Name, 2);                                                        \
        d.top->emptyScalarSlot();                                                                  \
    }                                                                                              \
    ORVEK_JUMP_TO_OP(I);
                ORVEK_INT_OPERATORS(ORVEK_INDEXES_OP_STEP)
#undef ORVEK_INDEXES_OP_STEP
#undef ORVEK_PUSH_INT_RESULT
                // `(cs) 0 dup2` and the comparison after it.
#define ORVEK_DUP2_STEP(Name)                                                                      \
    L_CS0Dup2##Name : opcode = op(Op::Dup2);                                                       \
    pc += 2;                                                                                       \
    if (dup2ComparedBy<op(Op::Name)>(d)) {                                                         \
        c.cs = nullptr;                                                                            \
        opcode = op(Op::Name);                                                                     \
        pc++;                                                                                      \
        ORVEK_BRANCH_ON_BOOL_TOP();                                                                \
        ORVEK_NEXT_FAST();                                                                         \
    }                                                                                              \
    d.pushCopyOf(ds, 1);                                                                           \
    d.pushCopyOf(ds, 1);                                                                           \
    c.cs = nullptr;                                                                                \
    ORVEK_NEXT_FAST();
                ORVEK_INT_COMPARISONS(ORVEK_DUP2_STEP)
#undef ORVEK_DUP2_STEP
                // `(cs) 0` and a stack word, done on the data stack's registers.
#define ORVEK_CS0_STEP(Name)                                                                       \
    L_CS0##Name : opcode = op(Op::Name);                                                           \
    pc += 2;                                                                                       \
    if (fusedDataStackWord(d, ds, op(Op::Name), pc) == Fused::WithComparison) {                    \
        c.cs = nullptr;                                                                            \
        opcode = *pc++;                                                                            \
        ORVEK_BRANCH_ON_BOOL_TOP();                                                                \
    }                                                                                              \
    c.cs = nullptr;                                                                                \
    ORVEK_NEXT_FAST();
                ORVEK_CS0_STEP(Dup)
                ORVEK_CS0_STEP(Drop)
                ORVEK_CS0_STEP(Swap)
                ORVEK_CS0_STEP(Over)
                ORVEK_CS0_STEP(Dup2)
                ORVEK_CS0_STEP(Drop2)
#undef ORVEK_CS0_STEP
#endif
            default:
#if ORVEK_COMPUTED_GOTO
            L_Default:
#endif
                if (ORVEK_UNLIKELY(opcode <= 0 || opcode >= kAxiomCount))
                    raiseInvalidOpcode(opcode);
                ORVEK_CALL(handlers[static_cast<size_t>(opcode)](c));
                ORVEK_NEXT();
            }
        }
    } catch (const Fault& f) {
        if (c.ip == kIpInLocal) {
            c.ip = ORVEK_IP();
            c.op = opcode;
            d.save(ds);
        }
        if (force->stopRequested()) return endRunByBreak(c);
        recoverFromFault(c, f.message(), f.error());
    } catch (const std::bad_alloc&) {
        if (c.ip == kIpInLocal) {
            c.ip = ORVEK_IP();
            c.op = opcode;
            d.save(ds);
        }
        recoverFromFault(c, "out of memory", nullptr);
    }
}

namespace {

// A nested host run: it starts at the stop cell with the return stack's depth as its nest
// floor and its own completion queue. Whatever way it ends, the task's instruction pointer,
// nest floor, completion queue and pending operation are put back, its pending word is
// dropped and so are the frames it left, so an exception leaves nothing pointing at this
// scope and nothing queued for the next run.
class NestedRun {
public:
    NestedRun(Task* task, RunProvider* rp)
        : task_(task)
        , rp_(rp)
        , savedIP_(task->ip)
        , savedFloor_(task->rsNestFloor)
        , depth_(rp->returnStack.len())
        , savedForceOp_(task->pendingForceOp)
        , savedDone_(task->doneChan) {
        task->rsNestFloor = depth_;
        task->ip = kStopCell;
        task->doneChan = &done_;
    }
    ~NestedRun() {
        task_->doneChan = savedDone_;
        task_->ip = savedIP_;
        task_->rsNestFloor = savedFloor_;
        task_->pendingExecWord = nullptr;
        task_->pendingForceOp = savedForceOp_;
        ReturnStack& rs = rp_->returnStack;
        while (rs.len() > depth_)
            rs.toss();
    }
    NestedRun(const NestedRun&) = delete;
    NestedRun& operator=(const NestedRun&) = delete;
    const Error& result() const noexcept { return done_.result; }

private:
    Task* task_;
    RunProvider* rp_;
    int32_t savedIP_;
    int32_t savedFloor_;
    int32_t depth_;
    int32_t savedForceOp_;
    DoneChan* savedDone_;
    DoneChan done_;
};

} // namespace

Error runPendingExec(Task* task, RunProvider* rp, Word* word, int32_t selector) {
    if (!task || !rp || !word) return makeError("runPendingExec: nil argument");
    NestedRun nested(task, rp);
    task->pendingExecWord = Ref<Word>(word);
    task->pendingExecCS = selector;
    run(task, rp);
    return nested.result();
}

Error runExecWordWithCS(Task* task, RunProvider* rp, Word* word, int32_t selector) {
    if (!task || !rp || !word) return makeError("runExecWordWithCS: nil argument");
    if (!word->requiresStackContext())
        return errorf("runExecWordWithCS: word %q does not require stack context", word->name());
    if (Error e = checkOStackExecAllowed(selector, word)) return e;
    return runPendingExec(task, rp, word, selector);
}

Error runExecWord(Task* task, RunProvider* rp, Word* word) {
    if (word && word->requiresStackContext()) return runExecWordWithCS(task, rp, word, 0);
    return runPendingExec(task, rp, word, 0);
}

void runInterruptNest(Task* task, RunProvider* rp, int32_t moduleOperand, int32_t offset) {
    if (!task || !rp) raise("runInterruptNest: nil Task or RunProvider");
    rp->dataStack.push(Value::ofInt(moduleOperand));
    rp->dataStack.push(Value::ofInt(offset));
    Error result;
    {
        NestedRun nested(task, rp);
        task->pendingForceOp = op(Op::Interrupt);
        run(task, rp);
        result = nested.result();
    }
    if (result) raise(result);
}

Error checkInterpretWordAllowed(Task* task, Word* word) {
    if (!task || !task->dc || !word) return makeError("checkInterpretWordAllowed: nil argument");
    if (task->dc->dict->isBuilding()) return nullptr;
    if (word->has(WordFlag::CompilerOnly)) return errorf("word %q is compiler-only", word->name());
    if (word->has(WordFlag::CompileOnly)) return errorf("word %q is compile-only", word->name());
    return nullptr;
}

Error checkOStackExecAllowed(int32_t selector, Word* word) {
    if (selector == 5 && word && word->requiresStackContext()
        && word->has(WordFlag::OSContextRestrict)) {
        return errorf("word %q is not allowed with o: prefix", word->name());
    }
    return nullptr;
}

void queueExecWord(ValueStack& ds, Word* word) {
    ds.push(Value::ofObject(word));
    ds.push(Value::ofBool(true));
}

Error dispatchExecWord(Task* task, RunProvider* rp, Word* word, bool queue) {
    if (Error e = checkInterpretWordAllowed(task, word)) return e;
    if (!queue) return runExecWord(task, rp, word);
    if (word->requiresStackContext()) return runExecWordWithCS(task, rp, word, 0);
    queueExecWord(rp->dataStack, word);
    return nullptr;
}

} // namespace orvek
