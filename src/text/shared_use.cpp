// The slow way into a stream record's lock: a holder that keeps it for a few instructions is
// waited for awake, one that waits on its source is waited for asleep, and a break of the
// waiting run ends the wait.
#include "text/shared_use.h"

#include "kernel/error.h"
#include "kernel/steady_timer.h"
#include "kernel/task.h"

#include <chrono>
#include <thread>

namespace orvek {

namespace {

// Tries made awake before the waiter sleeps: the first few spin, the rest yield the core.
constexpr int kAwakeTries = 256;
constexpr int kSpinTries = 64;
constexpr auto kSleepSlice = std::chrono::microseconds(500);

} // namespace

void StreamLock::lockSlowly() {
    for (int tries = 0; tries < kAwakeTries; tries++) {
        if (tryLock()) return;
        if (tries >= kSpinTries) std::this_thread::yield();
    }
    Task* task = threadRunTask();
    const std::stop_token st = task ? task->stopToken() : std::stop_token();
    while (!tryLock()) {
        if (!sleepFor(kSleepSlice, st))
            raise("wait for a stream another pip is using: Operation canceled");
    }
}

} // namespace orvek
