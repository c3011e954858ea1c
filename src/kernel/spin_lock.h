// The lock of the collections and records that tasks may share: held for one short table
// operation at a time, never while language code runs, so a waiter spins a little and then
// yields. Taking it free costs one atomic exchange and giving it back one store, where a
// mutex costs two atomic operations; maps and records take it on every access.
#pragma once

#include <atomic>
#include <thread>

namespace orvek {

class SpinLock {
public:
    void lock() noexcept {
        for (int spins = 0; held_.exchange(true, std::memory_order_acquire); spins++) {
            while (held_.load(std::memory_order_relaxed)) {
                if (++spins > 64) std::this_thread::yield();
            }
        }
    }
    // Takes the lock only if it is free now.
    bool try_lock() noexcept {
        return !held_.load(std::memory_order_relaxed)
            && !held_.exchange(true, std::memory_order_acquire);
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_ {false};
};

} // namespace orvek
