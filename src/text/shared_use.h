// How the text objects that pips may share take their locks: builders, line buffers and the
// benchmark here, the stream records through their own (text_stream.h). None of them is meant
// for two threads at once, but a program that hands one to two pips must get each operation
// whole instead of a corrupted heap. Until a second thread exists the locks are not taken at all
// (kernel/thread_sharing.h), so a program of one thread pays one relaxed load per operation.
#pragma once

#include "kernel/thread_sharing.h"

namespace orvek {

// Runs the operation and gives its result, holding the lock while it runs once threads may
// share the object; while the process has one thread the operation runs at once.
template <class Lock, class Op> decltype(auto) underLockIfShared(Lock& mu, Op&& op) {
    const ShareGuard<Lock> hold(mu);
    return op();
}

} // namespace orvek
