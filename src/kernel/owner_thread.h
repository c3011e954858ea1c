// The thread that owns a record for a while (a task's innermost run, a terminal's screen loop),
// for the debug assertion behind comments that say "the owner's thread only": a caller from
// another thread fails in the test and sanitizer builds instead of racing silently.
#pragma once

#include "kernel/assert.h"

#include <atomic>
#include <thread>

namespace orvek {

class OwnerThread {
public:
    // The calling thread owns the record from now on.
    void claim() noexcept { id_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
    // Nobody owns it.
    void release() noexcept { id_.store(std::thread::id(), std::memory_order_relaxed); }
    // Whether the caller may use what the owner alone may use: it is the owner, or nobody is.
    bool callerMayUse() const noexcept {
        const std::thread::id owner = id_.load(std::memory_order_relaxed);
        return owner == std::thread::id() || owner == std::this_thread::get_id();
    }
    bool ownedByCaller() const noexcept {
        return id_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    std::atomic<std::thread::id> id_ {};
};

} // namespace orvek

// Checked in the test and sanitizer builds: the caller is the owner, or nobody owns the record.
#define ORVEK_ASSERT_OWNER(owner) ORVEK_DEBUG_ASSERT((owner).callerMayUse())
