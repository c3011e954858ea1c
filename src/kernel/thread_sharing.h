// Whether a value may be reached by two threads at once. Until the first service thread starts
// (kernel/service_threads.h), the main thread is the only one that runs language code, so the
// containers without a lock of their own skip the lock they take once threads may share them.
// The flag is set by the starting thread before the new thread exists and is never cleared: a
// thread that finds it clear is the only one there is.
#pragma once

#include "kernel/spin_lock.h"

#include <atomic>
#include <utility>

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
    // Whether taking the lock never faults (a stream's or a graphics object's lock gives up when
    // its run is broken).
    static constexpr bool kQuiet = noexcept(std::declval<Lock&>().lock());

public:
    explicit ShareGuard(Lock& mu) noexcept(kQuiet)
        : ShareGuard(mu, true) { }
    // For a value that needs the lock only in some of its forms (a stream over a provider that
    // takes a lock of its own does not): with `needed` false it takes nothing.
    ShareGuard(Lock& mu, bool needed) noexcept(kQuiet)
        : mu_(needed && threadsMayShare() ? &mu : nullptr) {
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

// Stores the value into a field under the guard of its record; what the field held is released
// after the guard, since releasing it may free objects of any kind and no destructor runs under
// the lock.
template <class T, class Lock> void storeGuarded(Lock& mu, T& field, T value) {
    const ShareGuard<Lock> hold(mu);
    std::swap(field, value);
}

} // namespace orvek
