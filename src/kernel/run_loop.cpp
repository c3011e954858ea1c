// The run loop. The jumps, literals, calls, returns and the commonest stack and arithmetic
// operations are executed inline (run_loop_steps.inc, and the fused steps of fused_steps.def);
// every other opcode goes to its handler in a topic file.
#include "kernel/run_loop.h"

#include "kernel/fault_report.h"
#include "kernel/fused_paths.h"
#include "kernel/fused_step.h"
#include "kernel/handler_tables.h"
#include "kernel/loop_cache.h"
#include "kernel/modules.h"
#include "kernel/ops.h"
#include "kernel/range_iter.h"
#include "kernel/task_tree.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

// A tracing build passes every step through one place, so it dispatches with the switch.
#if ORVEK_TRACE
#undef ORVEK_COMPUTED_GOTO
#define ORVEK_COMPUTED_GOTO 0
#endif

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

// Set once the linked records are installed; read by the setters only, never by the loop.
std::atomic<bool> gHandlersSealed {false};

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
    if (handlerTablesSealed()) raisef("handler of %s set after start-up", opCodeName(opcode));
    handlerTable()[static_cast<size_t>(opcode)] = h;
}

void sealHandlerTables() noexcept {
    gHandlersSealed.store(true, std::memory_order_release);
}

bool handlerTablesSealed() noexcept {
    return gHandlersSealed.load(std::memory_order_acquire);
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
    // A capture that finds no memory still hands a fault over: whoever waits on the run is
    // told of the failure, if not of its stacks.
    RunFaultPtr rf = captureRunFaultOrOutOfMemory(task, rp, message, c.op, c.ip);
    if (!task || !task->doneChan) {
        if (raised) throw Fault(raised);
        throw Fault(message);
    }
    task->doneChan->post(rf);
    escalateFaultUp(task, rf, rp);
}

} // namespace

// The macros over run()'s locals that run() itself uses; the steps' own are in
// run_loop_steps.inc.
// The instruction index of the next cell to fetch.
#define ORVEK_IP() static_cast<int32_t>(pc - code)
#define ORVEK_LOAD_DC()                                                                            \
    do {                                                                                           \
        code = c.code;                                                                             \
        stepDelta = reinterpret_cast<intptr_t>(c.ct->steps()) - reinterpret_cast<intptr_t>(code);  \
        dt = c.execDC->dt.get();                                                                   \
        jumpLimit = static_cast<uint32_t>(c.ct->maxSize());                                        \
    } while (0)
#if ORVEK_COMPUTED_GOTO
// The computed-goto targets come from the dispatch column of axioms.def: an Inline row jumps to
// its own label in run(), a Handler row to the handler call. A row marked Inline without a
// label, or a label left without a row, fails the build.
#define ORVEK_TARGET_Inline(host) &&L_##host,
#define ORVEK_TARGET_Handler(host) &&L_Default,
// The same as steps: offsets from the decode step (see CodeTable::steps). A Handler row's step
// takes the opcode from the cell first.
#define ORVEK_STEP_OFFSET(label)                                                                   \
    static_cast<int32_t>(static_cast<char*>(&&label) - static_cast<char*>(&&L_Decode))
#define ORVEK_STEP_Inline(host) ORVEK_STEP_OFFSET(L_##host),
#define ORVEK_STEP_Handler(host) ORVEK_STEP_OFFSET(L_StepHandler),
#pragma GCC diagnostic error "-Wunused-label"
#define ORVEK_JUMP()                                                                               \
    do {                                                                                           \
        if (ORVEK_UNLIKELY(static_cast<uint32_t>(opcode) >= static_cast<uint32_t>(kAxiomCount)))   \
            goto L_Default;                                                                        \
        goto* kTargets[opcode];                                                                    \
    } while (0)
#endif

// Dispatches the task's cells to their steps (run_loop_steps.inc, fused_steps.inc) until Stop or
// a fault. A cell is entered by its opcode when a run starts at it, when an operation is forced
// and when `exec` arms one; every other cell goes through the step recorded beside it, which may
// take the cells after it as well (fused_steps.def).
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
    // The code table's step entries, as a distance from its cells (see ORVEK_NEXT_FAST).
    [[maybe_unused]] intptr_t stepDelta = 0;
    DataRegs d;
    LoopCache loops;
    // Which classes of object the two-index item words may take as matrices at once (a fused
    // step, so unused by the switch dispatch).
    [[maybe_unused]] ClassCache<MatrixCells> matrices;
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
        static const int32_t kFusedSteps[kFusedStepCount] = {
#define FUSED_STEP(label, body, fallback, ...) ORVEK_STEP_OFFSET(L_##label),
#include "kernel/fused_steps.def"
#undef FUSED_STEP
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
#include "kernel/run_loop_steps.inc"
#if ORVEK_COMPUTED_GOTO
#include "kernel/fused_steps.inc"
#endif
            // Every other opcode goes to its handler.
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
