// System words: the task's context and object store, raising an error, sleeping, nop, and the
// mask test of the axioms that carry security bits.
#include "kernel/blocking_queue.h"
#include "kernel/ops.h"
#include "kernel/run_loop.h"

#include <chrono>

namespace orvek {

namespace {

void opDictionaryContext(RunCtx& c) {
    if (!c.task->dc) raise("dc: nil Task.dc");
    c.ds().push(Value::ofObject(c.task->dc));
}

void opError(RunCtx& c) {
    raise(popString(c.ds()));
}

// A break ends the sleep at once; the run then stops at its next check point.
template <int64_t NanosPerUnit> void opDelay(RunCtx& c) {
    const int64_t n = popInt(c.ds());
    if (n <= 0) return;
    (void)sleepFor(std::chrono::nanoseconds(n * NanosPerUnit), c.task->stopToken());
}

void opPls(RunCtx& c) {
    c.ds().push(c.task->getPls());
}

void opNop(RunCtx&) { }

// Module install and import come with the session subsystem; until then the opcodes still
// refuse a task whose mask forbids them before saying so.
void opGuardedNotBuilt(RunCtx& c) {
    requireOpAllowed(c);
    raisef("%s: not implemented in this build", opCodeName(c.op));
}

} // namespace

// An axiom with security bits tests the running task's mask when it executes, not only when
// its word is looked up or armed: a word whose opcode was rewritten, or code cells laid down
// with `,`, reach the opcode without either test.
void requireOpAllowed(RunCtx& c) {
    if (c.task && (c.task->restrict & axiomSecurityBits(c.op)) != 0) raise("operation not allowed");
}

void registerSystemOps() {
    setOpHandler(op(Op::GetDictionaryContext), opDictionaryContext);
    setOpHandler(op(Op::Error), opError);
    setOpHandler(op(Op::DelayMs), opDelay<1000000>);
    setOpHandler(op(Op::DelayUs), opDelay<1000>);
    setOpHandler(op(Op::Pls), opPls);
    setOpHandler(op(Op::Nop), opNop);
    for (Op guarded : {Op::Install, Op::Import, Op::LoadProject})
        setOpHandler(op(guarded), opGuardedNotBuilt);
}

} // namespace orvek
