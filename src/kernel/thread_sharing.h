// Whether a value may be reached by two threads at once. Until the first service thread starts
// (kernel/service_threads.h), the main thread is the only one that runs language code, so the
// containers without a lock of their own skip the lock they take once threads may share them.
// The flag is set by the starting thread before the new thread exists and is never cleared: a
// thread that finds it clear is the only one there is.
#pragma once

#include "kernel/spin_lock.h"

#include <atomic>

namespace orvek {

namespace detail {
inline std::atomic<bool> threadsStarted {false};
} // namespace detail

inline bool threadsMayShare() noexcept {
    return detail::threadsStarted.load(std::memory_order_relaxed);
}

// Called before a second thread is started.
inline void noteThreadStarting() noexcept {
    detail::threadsStarted.store(true, std::memory_order_relaxed);
}

// Holds the lock of a value meant for one thread at a time (a plain list, a record, a counter)
// for one operation once threads may share it; while the process has one thread it takes
// nothing. A program that changes such a value from two pips at once is wrong, but it must not
// corrupt the host's memory: it gets the changes in some order instead. The lock is a SpinLock
// or any lock with the same two calls (the graphics stores take one their holder may take again).
template <class Lock = SpinLock> class ShareGuard {
public:
    // Raises only where the lock's own taking may (a graphics object's, which a break ends).
    explicit ShareGuard(Lock& mu) noexcept(noexcept(mu.lock()))
        : mu_(threadsMayShare() ? &mu : nullptr) {
        if (mu_) mu_->lock();
    }
    ~ShareGuard() {
        if (mu_) mu_->unlock();
    }
    ShareGuard(const ShareGuard&) = delete;
    ShareGuard& operator=(const ShareGuard&) = delete;

private:
    Lock* mu_;
};

} // namespace orvek
