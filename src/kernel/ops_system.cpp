// System words: the task's context and object store, raising an error, sleeping, nop, and the
// mask test of the axioms that carry security bits.
#include "kernel/blocking_queue.h"
#include "kernel/linked_library.h"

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

constexpr OpHandlerRow kSystemOps[] = {
    {Op::GetDictionaryContext, opDictionaryContext},
    {Op::Error, opError},
    {Op::DelayMs, opDelay<1000000>},
    {Op::DelayUs, opDelay<1000>},
    {Op::Pls, opPls},
    {Op::Nop, opNop},
};
constexpr LinkedLibrary kSystemWords {"kernel/system", Library::Core, {}, kSystemOps, {}};

} // namespace

ORVEK_LINKED_LIBRARY(kSystemWords)

// An axiom with security bits tests the running task's mask when it executes, not only when
// its word is looked up or armed: a word whose opcode was rewritten, or code cells laid down
// with `,`, reach the opcode without either test.
void requireOpAllowed(RunCtx& c) {
    if (c.task && (c.task->restrict & axiomSecurityBits(c.op)) != 0) raise("operation not allowed");
}

} // namespace orvek
