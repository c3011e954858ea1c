// How the text objects that pips may share take their locks: builders, line buffers, the
// directory walk and the benchmark here, the stream records through their own (text_stream.h).
// None of them is meant for two threads at once, but a program that hands one to two pips must
// get each operation whole instead of a corrupted heap. Until a second thread exists the locks
// are not taken at all (kernel/thread_sharing.h), so a program of one thread pays one relaxed
// load per operation.
#pragma once

#include "kernel/thread_sharing.h"

#include <mutex>

namespace orvek {

// Runs the operation under the lock: the way taken only once threads may share the object, kept
// out of line so that the way without it stays small enough to inline.
template <class Lock, class Op>
[[gnu::noinline, gnu::cold]] decltype(auto) runUnderLock(Lock& mu, Op& op) {
    const std::lock_guard<Lock> hold(mu);
    return op();
}

// Runs the operation and gives its result, holding the lock while it runs once threads may
// share the object; while the process has one thread the operation runs at once.
template <class Lock, class Op> decltype(auto) underLockIfShared(Lock& mu, Op&& op) {
    if (threadsMayShare()) [[unlikely]]
        return runUnderLock(mu, op);
    return op();
}

} // namespace orvek
