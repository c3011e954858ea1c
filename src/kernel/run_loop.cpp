// The run loop. The jumps, literals, calls, returns and the commonest stack and arithmetic
// operations are executed inline; every other opcode goes to its handler in a topic file.
#include "kernel/run_loop.h"

#include "frontend/parser.h"
#include "kernel/fault_report.h"
#include "kernel/ops.h"
#include "session/modules.h"

#include <array>

#define ORVEK_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace orvek {

namespace {

[[noreturn]] __attribute__((cold, noinline)) void raiseNotImplemented(int32_t opcode) {
    raisef("%s: not implemented in this build", opCodeName(opcode));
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

[[noreturn]] __attribute__((cold, noinline)) void raiseFetchPastEnd(const RunCtx& c) {
    raiseTableRead(c.ip, c.ct->len());
}

// Escalates a fault to the root of the task tree: once per root, the first fault is kept.
void escalateFaultUp(Task* task, const Error& fault) {
    if (!task || !fault) return;
    Task* root = task;
    while (root->parent) root = root->parent;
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
    if (ORVEK_UNLIKELY(ip >= ct->len())) raiseFetchPastEnd(*this);
    return code[ip++];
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
    ip = offset;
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
    while (rs.len() > depth) rs.toss();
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

void run(Task* task, RunProvider* rp) {
    if (!rp) raise("Run: nil RunProvider");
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
    auto& handlers = handlerTable();
    try {
        rp->withTaskFindScope(task);
        startRun(c);
        for (;;) {
            int32_t opcode;
            if (ORVEK_UNLIKELY(c.force->load(std::memory_order_relaxed) != 0)
                && (opcode = c.force->exchange(0, std::memory_order_acq_rel)) != 0) {
                // A forced opcode 0 travels as -1, since 0 in the cell means none.
                if (opcode == -1) opcode = 0;
            } else {
                if (ORVEK_UNLIKELY(c.ip >= c.ct->len())) raiseFetchPastEnd(c);
                opcode = c.code[c.ip++];
            }
        dispatch:
            c.op = opcode;
            switch (opcode) {
            case op(Op::Stop):
                task->setForceOp(nullptr);
                task->ip = static_cast<int32_t>(encodeVirt(c.execDC->moduleId, c.ip));
                if (task->doneChan) task->doneChan->post(nullptr);
                return;
            case op(Op::DoLit0):
                ds.push(Value::ofInt(0));
                break;
            case op(Op::DoLitB):
                ds.push(Value::ofBool(c.readOperand() != 0));
                break;
            case op(Op::DoLitI):
                ds.push(Value::ofInt(c.readOperand()));
                break;
            case op(Op::DoLitU):
                ds.push(Value::ofUint(static_cast<uint32_t>(c.readOperand())));
                break;
            case op(Op::DoLitF): {
                const auto bits = static_cast<uint32_t>(c.readOperand());
                float f;
                std::memcpy(&f, &bits, sizeof f);
                ds.push(Value::ofFloat(f));
                break;
            }
            case op(Op::DoLitNull):
                ds.push(Value());
                break;
            case op(Op::DoLit):
                ds.push(c.execDC->dt->load(c.readOperand()));
                break;
            case op(Op::Nest): {
                const int32_t m = c.readOperand();
                const int32_t off = c.readOperand();
                c.nest(m, off);
                break;
            }
            case op(Op::Unnest):
                c.unnest();
                break;
            case op(Op::Branch): {
                const int32_t off = c.readOperand();
                c.ip += off;
                break;
            }
            case op(Op::BranchQ): {
                const int32_t off = c.readOperand();
                Value v = ds.pop();
                const bool truth = v.isBool() ? v.asBool() : anyToTruthy(v);
                if (!truth) c.ip += off;
                break;
            }
            case op(Op::DoCSSelect): {
                const int32_t sel = c.readOperand();
                ValueStack* s = rp->stackBySelector(sel);
                if (!s) raisef("(cs): selector %d out of range [0,%d)", sel, 6);
                c.cs = s;
                break;
            }
            case op(Op::DoSubCode):
                c.subCode = c.readOperand();
                break;
            case op(Op::CtImmDs):
                ds.push(Value::ofInt(c.readOperand()));
                break;
            case op(Op::Dup): {
                ValueStack& s = c.useCS();
                s.push(s.peek());
                c.cs = nullptr;
                break;
            }
            case op(Op::DDup):
                ds.push(ds.peek());
                break;
            case op(Op::Drop):
                c.useCS().pop();
                c.cs = nullptr;
                break;
            case op(Op::DDrop):
                ds.pop();
                break;
            case op(Op::Swap): {
                ValueStack& s = c.useCS();
                if (s.len() < 2) raiseStackUnderflow(s.name());
                std::swap(s.topUnchecked(), s.fromTopUnchecked(1));
                c.cs = nullptr;
                break;
            }
            case op(Op::DSwap):
                if (ds.len() < 2) raiseStackUnderflow(ds.name());
                std::swap(ds.topUnchecked(), ds.fromTopUnchecked(1));
                break;
            case op(Op::Over): {
                ValueStack& s = c.useCS();
                s.push(s.at(1));
                c.cs = nullptr;
                break;
            }
            case op(Op::Add):
            case op(Op::Sub):
            case op(Op::Mul):
                if (ds.len() >= 2 && ds.topUnchecked().isInt() && ds.fromTopUnchecked(1).isInt()) {
                    const auto b = static_cast<uint32_t>(ds.topUnchecked().asInt());
                    const auto a = static_cast<uint32_t>(ds.fromTopUnchecked(1).asInt());
                    const uint32_t r = opcode == op(Op::Add) ? a + b : opcode == op(Op::Sub) ? a - b : a * b;
                    ds.dropScalarUnchecked();
                    ds.topUnchecked() = Value::ofInt(static_cast<int32_t>(r));
                } else {
                    doDyadicArithOp(ds, opcode);
                }
                break;
            case op(Op::LessThan):
            case op(Op::GreaterThan):
            case op(Op::LessThanOrEqual):
            case op(Op::GreaterThanOrEqual):
            case op(Op::Equal):
            case op(Op::NotEqual):
                if (ds.len() >= 2 && ds.topUnchecked().isInt() && ds.fromTopUnchecked(1).isInt()) {
                    const int32_t b = ds.topUnchecked().asInt();
                    const int32_t a = ds.fromTopUnchecked(1).asInt();
                    bool r;
                    switch (opcode) {
                    case op(Op::LessThan): r = a < b; break;
                    case op(Op::GreaterThan): r = a > b; break;
                    case op(Op::LessThanOrEqual): r = a <= b; break;
                    case op(Op::GreaterThanOrEqual): r = a >= b; break;
                    case op(Op::Equal): r = a == b; break;
                    default: r = a != b; break;
                    }
                    ds.dropScalarUnchecked();
                    ds.topUnchecked() = Value::ofBool(r);
                } else if (opcode == op(Op::Equal) || opcode == op(Op::NotEqual)) {
                    doDyadicEquateOp(ds, opcode);
                } else {
                    doDyadicCompareOp(ds, opcode);
                }
                break;
            case op(Op::Exec): {
                const auto xt = static_cast<uint32_t>(popExecXT(ds));
                if (xt == 0) raise("exec: VirtXT was 0");
                const int32_t next = armExecWord(c, wordForXT(c, xt));
                if (next >= 0) {
                    opcode = next;
                    goto dispatch;
                }
                break;
            }
            case op(Op::ExecWord): {
                Value v = ds.pop();
                auto* w = v.as<Word>();
                if (!w) raiseTypeMismatch("Word", v);
                const int32_t next = armExecWord(c, w);
                if (next >= 0) {
                    opcode = next;
                    goto dispatch;
                }
                break;
            }
            case op(Op::Defer):
            case op(Op::BootstrapDefer): {
                const int32_t slot = popInt(ds);
                DictionaryContext* dc = opcode == op(Op::Defer) ? c.execDC : globalDC();
                Value target = dc->dt->load(slot);
                if (opcode == op(Op::BootstrapDefer) && target.isInt() && target.asInt() == 0) {
                    raisef("bootstrapDefer: unset target at core DT[%d]", slot);
                }
                if (!target.isInt()) raiseTypeMismatch("int", target);
                if (target.asInt() == 0) raise("exec: VirtXT was 0");
                const int32_t next = armExecWord(c, wordForXT(c, static_cast<uint32_t>(target.asInt())));
                if (next >= 0) {
                    opcode = next;
                    goto dispatch;
                }
                break;
            }
            case op(Op::Paren):
            case op(Op::Brace):
            case op(Op::Bracket):
                opcode = op(Op::MarkContext);
                goto dispatch;
            default:
                if (ORVEK_UNLIKELY(opcode <= 0 || opcode >= kAxiomCount)) raiseInvalidOpcode(opcode);
                handlers[static_cast<size_t>(opcode)](c);
                break;
            }
        }
    } catch (const Fault& f) {
        recoverFromFault(c, f.message(), f.error());
    } catch (const std::bad_alloc&) {
        recoverFromFault(c, "out of memory", nullptr);
    }
}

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
    if (!word->requiresStackContext()) return errorf("runExecWordWithCS: word %q does not require stack context", word->name);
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
    if (selector == 5 && word && word->requiresStackContext() && word->has(WordFlag::OSContextRestrict)) {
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
