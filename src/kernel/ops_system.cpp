// System words: the task's context and object store, raising an error, sleeping, search
// order changes and nop.
#include "kernel/ops.h"
#include "kernel/run_loop.h"

#include <chrono>
#include <thread>

namespace orvek {

namespace {

void opDictionaryContext(RunCtx& c) {
    if (!c.task->dc) raise("dc: nil Task.dc");
    c.ds().push(Value::ofObject(c.task->dc));
}

void opError(RunCtx& c) {
    raise(popString(c.ds()));
}

template <int64_t NanosPerUnit> void opDelay(RunCtx& c) {
    const int64_t n = popInt(c.ds());
    if (n <= 0) return;
    std::this_thread::sleep_for(std::chrono::nanoseconds(n * NanosPerUnit));
}

void opPls(RunCtx& c) {
    c.ds().push(c.task->getPls());
}

void opNop(RunCtx&) { }

} // namespace

void registerSystemOps() {
    setOpHandler(op(Op::GetDictionaryContext), opDictionaryContext);
    setOpHandler(op(Op::Error), opError);
    setOpHandler(op(Op::DelayMs), opDelay<1000000>);
    setOpHandler(op(Op::DelayUs), opDelay<1000>);
    setOpHandler(op(Op::Pls), opPls);
    setOpHandler(op(Op::Nop), opNop);
}

} // namespace orvek
