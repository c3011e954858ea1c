// The run loop. The jumps, literals, calls, returns and the commonest stack and arithmetic
// operations are executed inline; every other opcode goes to its handler in a topic file.
#include "kernel/run_loop.h"

#include "collections/list_fast.h"
#include "collections/map_fast.h"
#include "collections/range.h"
#include "frontend/parser.h"
#include "kernel/fault_report.h"
#include "kernel/ops.h"
#include "session/modules.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

#define ORVEK_UNLIKELY(x) __builtin_expect(!!(x), 0)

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

void checkNativeStackRoom(const ReturnStack& rs) {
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

// Escalates a fault to the root of the task tree: once per root, the first fault is kept.
void escalateFaultUp(Task* task, const Error& fault) {
    if (!task || !fault) return;
    Task* root = task;
    while (root->parent)
        root = root->parent;
    std::call_once(root->sessionFaultOnce, [&] {
        root->sessionFault = fault;
        root->sessionFaultPipId = task->pipId;
    });
    if (root != task) {
        if (auto cell = root->forceOp()) cell->store(1, std::memory_order_release);
    }
}

} // namespace

void setOpHandler(int32_t opcode, OpHandler h) {
    handlerTable()[static_cast<size_t>(opcode)] = h;
}

void raiseTypeMismatch(std::string_view want, const Value& got) {
    raisef("type mismatch: expected %s, got %T", want, got);
}

int32_t popInt(ValueStack& s) {
    Value v = s.pop();
    if (!v.isInt()) raiseTypeMismatch("int", v);
    return v.asInt();
}

std::string popString(ValueStack& s) {
    Value v = s.pop();
    if (!v.isStr()) raiseTypeMismatch("string", v);
    return std::string(v.asStr());
}

Value popValue(ValueStack& s) {
    return s.pop();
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
    DictionaryContext* dc = a.module != 0 ? Modules::instance().dcForModule(a.module) : c.execDC;
    Word* w = dc && dc->dict ? dc->dict->wordAt(a.index) : nullptr;
    if (!w) raisef("exec: invalid xt %v", xt);
    return w;
}

int32_t armExecWord(RunCtx& c, Word* word) {
    if (!word) raise("armExecWord: nil word");
    const bool systemOk = c.task && c.task->systemMode;
    if ((c.task && (word->srFlags & c.task->restrict) != 0) || (word->isSystem() && !systemOk)) {
        raise("operation not allowed");
    }
    if (word->subCode >= 0) c.subCode = word->subCode;
    if (word->dtIdx >= 0) c.ds().push(Value::ofInt(word->dtIdx));
    if (word->isAxiom()) return word->opCode;
    if (word->colonCode < 0) raisef("exec: colon word %q has no entry", word->name);
    const int32_t moduleOperand = word->moduleId == c.execDC->moduleId ? 0 : word->moduleId;
    c.nest(moduleOperand, word->colonCode);
    return -1;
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
            if (sel < 0 || sel >= 6) raisef("pendingExec: selector %d out of range [0,%d)", sel, 6);
            c.cs = c.rp->stackBySelector(sel);
        }
        const int32_t opcode = armExecWord(c, w.get());
        if (opcode >= 0) c.force->store(opcode == 0 ? -1 : opcode, std::memory_order_relaxed);
        return;
    }
    if (task->pendingForceOp != 0) {
        c.force->store(task->pendingForceOp, std::memory_order_relaxed);
        task->pendingForceOp = 0;
    }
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
        if (rp->parser) rp->parser->drainToStreamEOF();
    }
    RunFaultPtr rf = captureRunFault(task, rp, message, c.op, c.ip);
    if (!task || !task->doneChan) {
        if (raised) throw Fault(raised);
        throw Fault(message);
    }
    task->doneChan->post(rf);
    escalateFaultUp(task, rf);
}

} // namespace

namespace {

// The run loop keeps the data stack's top in registers: a pointer one past the top entry,
// with the bottom and the end of the storage. Slots at and above the top are empty, as the
// stack itself keeps them, so a push moves a value into the slot and a pop moves it out.
struct DataRegs {
    Value* base = nullptr;
    Value* top = nullptr;
    Value* end = nullptr;

    ORVEK_INLINE void load(ValueStack& ds) noexcept {
        base = ds.slots();
        top = base + ds.len();
        end = base + ds.storageLen();
    }
    ORVEK_INLINE void save(ValueStack& ds) const noexcept {
        ds.setLenUnchecked(static_cast<int32_t>(top - base));
    }
    ORVEK_INLINE bool has(int32_t n) const noexcept { return top >= base + n; }
    ORVEK_INLINE void need(ValueStack& ds, int32_t n) const {
        if (ORVEK_UNLIKELY(!has(n))) raiseStackUnderflow(ds.name());
    }
    ORVEK_INLINE void push(ValueStack& ds, Value&& v) {
        room(ds);
        (top++)->moveIntoEmpty(std::move(v));
    }
    // Scalars are written straight into the slot, in whole words.
    ORVEK_INLINE void pushInt(ValueStack& ds, int32_t i) {
        room(ds);
        (top++)->setScalarInt(i);
    }
    ORVEK_INLINE void pushBool(ValueStack& ds, bool b) {
        room(ds);
        (top++)->setScalarBool(b);
    }
    ORVEK_INLINE void room(ValueStack& ds) {
        if (ORVEK_UNLIKELY(top == end)) {
            save(ds);
            ds.growForPush();
            load(ds);
        }
    }
    // Pushes a copy of the entry n places below the top (0 is the top).
    ORVEK_INLINE void pushCopyOf(ValueStack& ds, int32_t n) {
        need(ds, n + 1);
        room(ds);
        top->copyIntoEmpty(top[-1 - n]);
        top++;
    }
    ORVEK_INLINE Value pop(ValueStack& ds) {
        need(ds, 1);
        return std::move(*--top);
    }
};

// The fused fast paths: a stack-context selection of the data stack followed by a stack
// word, and an Int literal followed by an arithmetic or comparison operator, run as one step
// when the operands are Ints. The opcode of the second cell is recorded first, so a fault
// reports it exactly as if it had been fetched on its own.

// Applies an operator to two Ints, writing the result over a; false when the full operator
// must run (an integer division by zero, for its fault).
template <int32_t Opc> ORVEK_INLINE bool intOp(Value& a, int32_t b) {
    const int32_t x = a.asInt();
    const auto ux = static_cast<uint32_t>(x);
    const auto ub = static_cast<uint32_t>(b);
    if constexpr (Opc == op(Op::Add)) a.setScalarInt(static_cast<int32_t>(ux + ub));
    if constexpr (Opc == op(Op::Sub)) a.setScalarInt(static_cast<int32_t>(ux - ub));
    if constexpr (Opc == op(Op::Mul)) a.setScalarInt(static_cast<int32_t>(ux * ub));
    if constexpr (Opc == op(Op::Div) || Opc == op(Op::Rem)) {
        if (b == 0) return false;
        // -1 wraps the most negative Int to itself and leaves no remainder.
        if (b == -1) {
            a.setScalarInt(Opc == op(Op::Div) ? static_cast<int32_t>(0u - ux) : 0);
        } else {
            a.setScalarInt(Opc == op(Op::Div) ? x / b : x % b);
        }
    }
    if constexpr (Opc == op(Op::LessThan)) a.setScalarBool(x < b);
    if constexpr (Opc == op(Op::GreaterThan)) a.setScalarBool(x > b);
    if constexpr (Opc == op(Op::LessThanOrEqual)) a.setScalarBool(x <= b);
    if constexpr (Opc == op(Op::GreaterThanOrEqual)) a.setScalarBool(x >= b);
    if constexpr (Opc == op(Op::Equal)) a.setScalarBool(x == b);
    if constexpr (Opc == op(Op::NotEqual)) a.setScalarBool(x != b);
    return true;
}

// The two top entries of the data stack when both are Ints.
template <int32_t Opc> ORVEK_INLINE bool intPair(DataRegs& d) {
    if (!d.has(2)) return false;
    Value& b = d.top[-1];
    Value& a = d.top[-2];
    if (!a.isInt() || !b.isInt() || !intOp<Opc>(a, b.asInt())) return false;
    b.setScalarNull();
    d.top--;
    return true;
}

// The Int comparisons, whose result is a Bool.
constexpr bool isIntComparison(int32_t opcode) noexcept {
    return opcode == op(Op::Equal) || opcode == op(Op::NotEqual)
        || (opcode >= op(Op::LessThan) && opcode <= op(Op::GreaterThanOrEqual));
}

// The top of the data stack with an Int literal as the second operand.
ORVEK_INLINE bool intWithLiteral(DataRegs& d, int32_t opcode, int32_t b) {
    if (!d.has(1) || !d.top[-1].isInt()) return false;
    Value& a = d.top[-1];
    switch (opcode) {
    case op(Op::Add):
        return intOp<op(Op::Add)>(a, b);
    case op(Op::Sub):
        return intOp<op(Op::Sub)>(a, b);
    case op(Op::Mul):
        return intOp<op(Op::Mul)>(a, b);
    case op(Op::Div):
        return intOp<op(Op::Div)>(a, b);
    case op(Op::Rem):
        return intOp<op(Op::Rem)>(a, b);
    case op(Op::LessThan):
        return intOp<op(Op::LessThan)>(a, b);
    case op(Op::GreaterThan):
        return intOp<op(Op::GreaterThan)>(a, b);
    case op(Op::LessThanOrEqual):
        return intOp<op(Op::LessThanOrEqual)>(a, b);
    case op(Op::GreaterThanOrEqual):
        return intOp<op(Op::GreaterThanOrEqual)>(a, b);
    case op(Op::Equal):
        return intOp<op(Op::Equal)>(a, b);
    case op(Op::NotEqual):
        return intOp<op(Op::NotEqual)>(a, b);
    default:
        return false;
    }
}

// The number of stacks a stack-context selector can name.
constexpr uint32_t kSelectableStacks = 6;

// The range iterators of the innermost frame's loop stack that `i`, `j`, `k` and the loop top
// read. The loop stack changes only in native operations, and a nest or an unnest changes
// which frame is innermost; all of them forget the iterators.
struct LoopCache {
    std::array<RangeIter*, 3> iters {};
    void forget() noexcept { iters = {}; }
};

// Finds the range iterator at a depth of the innermost frame's loop stack, or null.
__attribute__((noinline)) RangeIter* lookUpRangeIter(
    ReturnStack& rs, LoopCache& cache, int32_t depth) {
    if (rs.len() == 0) return nullptr;
    ValueStack* iters = rs.topUnchecked().iterStack();
    if (!iters || iters->len() <= depth) return nullptr;
    Object* o = iters->fromTopUnchecked(depth).asObject();
    if (!o || o->kind() != Object::Kind::RangeIter) return nullptr;
    return cache.iters[static_cast<size_t>(depth)] = static_cast<RangeIter*>(o);
}

ORVEK_INLINE RangeIter* innermostRangeIter(ReturnStack& rs, LoopCache& cache, int32_t depth) {
    RangeIter* it = cache.iters[static_cast<size_t>(depth)];
    if (ORVEK_UNLIKELY(!it)) return lookUpRangeIter(rs, cache, depth);
    return it;
}

// dup, drop, swap and over on the data stack, for `(cs) 0` fused with the word after it.
ORVEK_INLINE bool fusedDataStackWord(DataRegs& d, ValueStack& ds, int32_t opcode) {
    switch (opcode) {
    case op(Op::Dup):
        d.pushCopyOf(ds, 0);
        return true;
    case op(Op::Drop):
        (void)d.pop(ds);
        return true;
    case op(Op::Swap):
        d.need(ds, 2);
        std::swap(d.top[-1], d.top[-2]);
        return true;
    case op(Op::Over):
        d.pushCopyOf(ds, 1);
        return true;
    case op(Op::Dup2):
        d.pushCopyOf(ds, 1);
        d.pushCopyOf(ds, 1);
        return true;
    case op(Op::Drop2):
        d.need(ds, 2);
        (void)d.pop(ds);
        (void)d.pop(ds);
        return true;
    default:
        return false;
    }
}

// `@()` or `!()` on a plain list right after the stack context was selected: the receiver is
// below the operands on the data stack, or on top of the selected stack. Only what the list
// takes without a fault is done here; the rest runs the full operation.
ORVEK_INLINE bool fusedListItem(DataRegs& d, const Value* receiver, int32_t opcode) {
    if (!receiver || !receiver->isObject() || !d.top[-1].isInt()) return false;
    Object* o = receiver->asObject();
    const int32_t index = d.top[-1].asInt();
    if (opcode == op(Op::AtIndex)) return fastListGet(o, index, d.top[-1]);
    if (!d.has(2) || !fastListPut(o, index, d.top[-2])) return false;
    (--d.top)->setScalarNull();
    Value spent = std::move(*--d.top);
    return true;
}

// `@{}`, `?{}` or `!{}` on a map right after the stack context was selected, the same way.
ORVEK_INLINE bool fusedMapItem(DataRegs& d, const Value* receiver, int32_t opcode) {
    if (!receiver || !receiver->isObject()) return false;
    Object* o = receiver->asObject();
    if (opcode == op(Op::AtBrace)) return fastMapGet(o, d.top[-1]);
    if (opcode == op(Op::QueryBrace)) return fastMapHas(o, d.top[-1]);
    if (!d.has(2) || !fastMapPut(o, d.top[-1], d.top[-2])) return false;
    Value key = std::move(*--d.top);
    Value spent = std::move(*--d.top);
    return true;
}

constexpr bool isItemByKey(int32_t opcode) noexcept {
    return opcode == op(Op::AtBrace) || opcode == op(Op::QueryBrace) || opcode == op(Op::BangBrace);
}

// The receiver of an item operation on the selected stack, or null when there is none.
ORVEK_INLINE const Value* itemReceiver(DataRegs& d, ValueStack& st, bool onData, int32_t opcode) {
    const int32_t below
        = opcode == op(Op::AtIndex) || opcode == op(Op::AtBrace) || opcode == op(Op::QueryBrace)
        ? 1
        : 2;
    if (onData) return d.has(below + 1) ? d.top - 1 - below : nullptr;
    return d.has(1) && !st.empty() ? &st.topUnchecked() : nullptr;
}

constexpr bool isItemByOrdinal(int32_t opcode) noexcept {
    return opcode == op(Op::AtIndex) || opcode == op(Op::BangIndex);
}

ORVEK_INLINE bool fusedItem(DataRegs& d, const Value* receiver, int32_t opcode) {
    return isItemByOrdinal(opcode) ? fusedListItem(d, receiver, opcode)
                                   : fusedMapItem(d, receiver, opcode);
}

} // namespace

void run(Task* task, RunProvider* rp) {
    if (!rp) raise("Run: nil RunProvider");
    checkNativeStackRoom(rp->returnStack);
    auto cell = std::make_shared<ForceCell>(0);
    task->setForceOp(cell);
    RunCtx c;
    c.task = task;
    c.rp = rp;
    c.force = cell.get();
    c.frame.task = task;
    c.frame.rp = rp;
    c.frame.subCode = &c.subCode;
    c.frame.forceOp = cell.get();
    ValueStack& ds = rp->dataStack;
    ReturnStack& rs = rp->returnStack;
    ForceCell* const force = cell.get();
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
    DataRegs d;
    LoopCache loops;
    // The stacks a stack-context selector names, looked up once per run.
    std::array<ValueStack*, kSelectableStacks> selectable {};
    for (int32_t sel = 0; sel < static_cast<int32_t>(selectable.size()); sel++)
        selectable[static_cast<size_t>(sel)] = rp->stackBySelector(sel);
#define ORVEK_IP() static_cast<int32_t>(pc - code)
#define ORVEK_LOAD_DC()                                                                            \
    do {                                                                                           \
        code = c.code;                                                                             \
        dt = c.execDC->dt.get();                                                                   \
        jumpLimit = static_cast<uint32_t>(c.ct->maxSize());                                        \
        jumpLimitBytes = uintptr_t {jumpLimit} * sizeof(int32_t);                                  \
    } while (0)
        // Takes the relative jump whose offset is in the cell at `at`, counted from the cell after
        // it. The target is worked out on addresses, where it cannot overflow; one outside the
        // table lies more than the limit above the code's start once the difference is unsigned.
#define ORVEK_TAKE_JUMP(at)                                                                        \
    do {                                                                                           \
        const int32_t* const at_ = (at);                                                           \
        const uintptr_t to_ = reinterpret_cast<uintptr_t>(at_ + 1)                                 \
            + static_cast<uintptr_t>(static_cast<intptr_t>(*at_)) * sizeof(int32_t);               \
        if (ORVEK_UNLIKELY(to_ - reinterpret_cast<uintptr_t>(code) > jumpLimitBytes))              \
            raiseJumpOutOfTable(                                                                   \
                relativeJumpTarget(static_cast<int32_t>(at_ + 1 - code), *at_), c.ct->len());      \
        pc = reinterpret_cast<const int32_t*>(to_);                                                \
    } while (0)
#define ORVEK_CHECK_JUMP(target)                                                                   \
    do {                                                                                           \
        if (ORVEK_UNLIKELY(static_cast<uint32_t>(target) > jumpLimit))                             \
            raiseJumpOutOfTable(target, c.ct->len());                                              \
    } while (0)
    try {
        rp->withTaskFindScope(task);
        startRun(c);
        ORVEK_LOAD_DC();
        pc = code + c.ip;
        d.load(ds);
        c.ip = kIpInLocal;
#define ORVEK_CALL(expr)                                                                           \
    do {                                                                                           \
        c.ip = ORVEK_IP();                                                                         \
        c.op = opcode;                                                                             \
        d.save(ds);                                                                                \
        expr;                                                                                      \
        ORVEK_LOAD_DC();                                                                           \
        pc = code + c.ip;                                                                          \
        d.load(ds);                                                                                \
        c.ip = kIpInLocal;                                                                         \
        loops.forget();                                                                            \
    } while (0)
#if ORVEK_COMPUTED_GOTO
        // Each operation ends with its own fetch and indirect jump, which the branch
        // predictor can tell apart per operation.
        static void* const kTargets[kAxiomCount + 1] = {
#include "kernel/run_loop_targets.def"
            &&L_Default, // every number outside the table
        };
#define ORVEK_OP(name) L_##name:
#define ORVEK_JUMP()                                                                               \
    do {                                                                                           \
        if (ORVEK_UNLIKELY(static_cast<uint32_t>(opcode) >= static_cast<uint32_t>(kAxiomCount)))   \
            goto L_Default;                                                                        \
        goto* kTargets[opcode];                                                                    \
    } while (0)
        // A forced opcode (a break from another thread, or one a handler arms) is taken after
        // every call, taken jump, nest and return; the inline operations in between (a branch
        // not taken among them) cannot arm one and always reach one of those soon, so they go
        // on without looking.
#define ORVEK_NEXT_FAST()                                                                          \
    do {                                                                                           \
        opcode = *pc++;                                                                            \
        ORVEK_JUMP();                                                                              \
    } while (0)
#define ORVEK_NEXT()                                                                               \
    do {                                                                                           \
        if (ORVEK_UNLIKELY(force->load(std::memory_order_relaxed) != 0)) goto forced;              \
        ORVEK_NEXT_FAST();                                                                         \
    } while (0)
        // A Bool just made on top (by a comparison or by `not`) and followed by a conditional
        // branch, with or without a `not` before it (as `if`, `while`, `until` and `nif`
        // compile), is branched on at once instead of being pushed for the branch to pop. The
        // branch is then the operation a fault reports.
#define ORVEK_BRANCH_ON_BOOL_TOP()                                                                 \
    do {                                                                                           \
        const int32_t* cond_ = pc;                                                                 \
        bool take_ = !d.top[-1].asBool();                                                          \
        if (*cond_ == op(Op::BoolNot) && cond_[1] == op(Op::BranchQ)) {                            \
            take_ = !take_;                                                                        \
            cond_++;                                                                               \
        } else if (*cond_ != op(Op::BranchQ)) {                                                    \
            break;                                                                                 \
        }                                                                                          \
        opcode = op(Op::BranchQ);                                                                  \
        (--d.top)->setScalarNull();                                                                \
        pc = cond_ + 2;                                                                            \
        if (!take_) ORVEK_NEXT_FAST();                                                             \
        ORVEK_TAKE_JUMP(cond_ + 1);                                                                \
        ORVEK_NEXT();                                                                              \
    } while (0)
#else
#define ORVEK_OP(name) case op(Op::name):
#define ORVEK_NEXT() break
#define ORVEK_NEXT_FAST() break
        // A tracing build shows the branch as a step of its own.
#define ORVEK_BRANCH_ON_BOOL_TOP()                                                                 \
    do {                                                                                           \
    } while (0)
#endif
        for (;;) {
#if ORVEK_COMPUTED_GOTO
        forced:
#endif
            if (ORVEK_UNLIKELY(force->load(std::memory_order_relaxed) != 0)
                && (opcode = force->exchange(0, std::memory_order_acq_rel)) != 0) {
                // A forced opcode 0 travels as -1, since 0 in the cell means none.
                if (opcode == -1) opcode = 0;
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
                task->setForceOp(nullptr);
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
                ORVEK_OP(DoLit) {
                    {
                        const int32_t slot = *pc++;
                        // One unsigned comparison refuses a negative slot as well.
                        if (ORVEK_UNLIKELY(
                                static_cast<uint32_t>(slot) >= static_cast<uint32_t>(dt->len())))
                            raiseTableRead(slot, dt->len());
                        Tag tag;
                        uintptr_t bits;
                        if (dt->readScalar(slot, tag, bits)) {
                            const int32_t next = *pc;
                            if (tag == Tag::Int
                                && intWithLiteral(d, next, static_cast<int32_t>(bits))) {
                                opcode = next;
                                pc++;
                                if (isIntComparison(next)) ORVEK_BRANCH_ON_BOOL_TOP();
                            } else {
                                d.room(ds);
                                (d.top++)->setScalarBits(tag, bits);
                            }
                        } else {
                            d.push(ds, dt->load(slot));
                        }
                    }
                    ORVEK_NEXT_FAST();
                }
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
                ORVEK_OP(BranchQ) {
                    const int32_t* const offsetCell = pc++;
                    bool truth;
                    {
                        Value v = d.pop(ds);
                        truth = v.isBool() ? v.asBool() : anyToTruthy(v);
                    }
                    if (truth) ORVEK_NEXT_FAST();
                    ORVEK_TAKE_JUMP(offsetCell);
                    ORVEK_NEXT();
                }
                ORVEK_OP(BoolNot)
                if (d.has(1) && d.top[-1].isBool()) {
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
                        if (fusedDataStackWord(d, ds, opcode)) {
                            c.cs = nullptr;
                            ORVEK_NEXT_FAST();
                        }
                        pc--;
                        opcode = op(Op::DoCSSelect);
                    }
                    // `@()` or `!()` on a plain list, done at once when the list takes the
                    // operands without a fault. A prefixed word is compiled with `(cs) 0` after
                    // it, which only arms the data stack again; it is taken here as well.
                    if (const int32_t next = *pc; (isItemByOrdinal(next) || isItemByKey(next))
                        && static_cast<uint32_t>(sel) < selectable.size()
                        && fusedItem(d,
                            itemReceiver(d, *selectable[static_cast<size_t>(sel)], sel == 0, next),
                            next)) {
                        opcode = next;
                        pc++;
                        c.cs = nullptr;
                        if (pc[0] == op(Op::DoCSSelect) && pc[1] == 0) {
                            pc += 2;
                            c.cs = &ds;
                        }
                        ORVEK_NEXT_FAST();
                    }
                    if (ORVEK_UNLIKELY(static_cast<uint32_t>(sel) >= selectable.size()))
                        raisef("(cs): selector %d out of range [0,%d)", sel, 6);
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
#define ORVEK_INT_PAIR(Name, Slow)                                                                 \
    ORVEK_OP(Name)                                                                                 \
    if (intPair<op(Op::Name)>(d)) {                                                                \
        if constexpr (isIntComparison(op(Op::Name))) ORVEK_BRANCH_ON_BOOL_TOP();                   \
        ORVEK_NEXT_FAST();                                                                         \
    }                                                                                              \
    ORVEK_CALL(Slow);                                                                              \
    ORVEK_NEXT();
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
#undef ORVEK_INT_PAIR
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
                ORVEK_OP(Defer)
                ORVEK_OP(BootstrapDefer) {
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
                ORVEK_OP(ForeachLoopTop) {
                    RangeIter* it = innermostRangeIter(rs, loops, 0);
                    if (!it) {
                        ORVEK_CALL(handlers[static_cast<size_t>(opcode)](c));
                        ORVEK_NEXT();
                    }
                    const bool more = it->getNext();
                    if (*pc == op(Op::BranchQ)) {
                        // The loop top's own test: leave the loop without pushing the answer.
                        opcode = op(Op::BranchQ);
                        const int32_t* const offsetCell = pc + 1;
                        pc += 2;
                        if (more) ORVEK_NEXT_FAST();
                        ORVEK_TAKE_JUMP(offsetCell);
                        ORVEK_NEXT();
                    }
                    d.pushBool(ds, more);
                    ORVEK_NEXT_FAST();
                }
#define ORVEK_LOOP_INDEX(Name, depth)                                                              \
    ORVEK_OP(Name) {                                                                               \
        RangeIter* it = innermostRangeIter(rs, loops, depth);                                      \
        if (it) {                                                                                  \
            d.pushInt(ds, it->currentUnchecked());                                                 \
            ORVEK_NEXT_FAST();                                                                     \
        }                                                                                          \
        ORVEK_CALL(handlers[static_cast<size_t>(opcode)](c));                                      \
        ORVEK_NEXT();                                                                              \
    }
                ORVEK_LOOP_INDEX(I, 0)
                ORVEK_LOOP_INDEX(J, 1)
                ORVEK_LOOP_INDEX(K, 2)
#undef ORVEK_LOOP_INDEX
                ORVEK_OP(Paren)
                ORVEK_OP(Brace)
                ORVEK_OP(Bracket)
                opcode = op(Op::MarkContext);
                goto dispatch;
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
#undef ORVEK_CALL
#undef ORVEK_LOAD_DC
#undef ORVEK_CHECK_JUMP
#undef ORVEK_TAKE_JUMP
#undef ORVEK_OP
#undef ORVEK_NEXT
#undef ORVEK_NEXT_FAST
#undef ORVEK_BRANCH_ON_BOOL_TOP
    } catch (const Fault& f) {
        if (c.ip == kIpInLocal) {
            c.ip = ORVEK_IP();
            c.op = opcode;
            d.save(ds);
        }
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
#undef ORVEK_IP

Error runPendingExec(Task* task, RunProvider* rp, Word* word, int32_t selector) {
    if (!task || !rp || !word) return makeError("runPendingExec: nil argument");
    const int32_t savedIP = task->ip;
    const int32_t savedFloor = task->rsNestFloor;
    const int32_t depth = rp->returnStack.len();
    task->rsNestFloor = depth;
    task->ip = kStopCell;
    task->pendingExecWord = Ref<Word>(word);
    task->pendingExecCS = selector;
    DoneChan done;
    DoneChan* savedDone = task->doneChan;
    task->doneChan = &done;
    std::shared_ptr<ForceCell> savedForce = task->forceOp();
    struct Restore {
        Task* t;
        RunProvider* r;
        std::shared_ptr<ForceCell> force;
        DoneChan* done;
        int32_t ip, floor, depth;
        ~Restore() noexcept(false) {
            t->setForceOp(force);
            t->doneChan = done;
            t->ip = ip;
            t->rsNestFloor = floor;
            t->pendingExecWord = nullptr;
            if (r->returnStack.len() >= depth) unnestReturnStackTo(r->returnStack, depth);
        }
    };
    {
        Restore restore {task, rp, savedForce, savedDone, savedIP, savedFloor, depth};
        run(task, rp);
    }
    return done.result;
}

Error runExecWordWithCS(Task* task, RunProvider* rp, Word* word, int32_t selector) {
    if (!task || !rp || !word) return makeError("runExecWordWithCS: nil argument");
    if (!word->requiresStackContext())
        return errorf("runExecWordWithCS: word %q does not require stack context", word->name);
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
    const int32_t savedIP = task->ip;
    const int32_t savedFloor = task->rsNestFloor;
    const int32_t depth = rp->returnStack.len();
    task->rsNestFloor = depth;
    task->ip = kStopCell;
    task->pendingForceOp = op(Op::Interrupt);
    DoneChan done;
    DoneChan* savedDone = task->doneChan;
    task->doneChan = &done;
    std::shared_ptr<ForceCell> savedForce = task->forceOp();
    run(task, rp);
    task->setForceOp(savedForce);
    task->doneChan = savedDone;
    task->ip = savedIP;
    task->rsNestFloor = savedFloor;
    if (rp->returnStack.len() >= depth) unnestReturnStackTo(rp->returnStack, depth);
    if (done.result) raise(done.result);
}

Error checkInterpretWordAllowed(Task* task, Word* word) {
    if (!task || !task->dc || !word) return makeError("checkInterpretWordAllowed: nil argument");
    if (task->dc->dict->isBuilding()) return nullptr;
    if (word->has(WordFlag::CompilerOnly)) return errorf("word %q is compiler-only", word->name);
    if (word->has(WordFlag::CompileOnly)) return errorf("word %q is compile-only", word->name);
    return nullptr;
}

Error checkOStackExecAllowed(int32_t selector, Word* word) {
    if (selector == 5 && word && word->requiresStackContext()
        && word->has(WordFlag::OSContextRestrict)) {
        return errorf("word %q is not allowed with o: prefix", word->name);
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
