// The locks of the text objects that pips may share: builders, line buffers, stream records,
// the directory walk and the benchmark. None of them is meant for two threads at once, but a
// program that hands one to two pips must get each operation whole instead of a corrupted
// heap. Until a second thread exists the locks are not taken at all (kernel/thread_sharing.h),
// so a program of one thread pays one relaxed load per operation.
#pragma once

#include "kernel/thread_sharing.h"

#include <atomic>
#include <mutex>

namespace orvek {

// Runs the operation and gives its result, holding the lock while it runs once threads may
// share the object; while the process has one thread the operation runs at once.
template <class Lock, class Op> decltype(auto) underLockIfShared(Lock& mu, Op&& op) {
    if (!threadsMayShare()) return op();
    const std::lock_guard<Lock> hold(mu);
    return op();
}

// The lock of a stream record. Its holder may wait on its source for as long as the source
// takes (a pipe, a terminal, a socket), so a thread that finds it held spins a little, then
// sleeps in short slices, and gives up with a fault when its run is broken: a wait of a run is
// always one that a break ends. Taking it free costs one atomic exchange, as a SpinLock does.
class StreamLock {
public:
    void lock() {
        if (held_.exchange(true, std::memory_order_acquire)) lockSlowly();
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    bool tryLock() noexcept {
        return !held_.load(std::memory_order_relaxed)
            && !held_.exchange(true, std::memory_order_acquire);
    }
    void lockSlowly();
    std::atomic<bool> held_ {false};
};

} // namespace orvek
