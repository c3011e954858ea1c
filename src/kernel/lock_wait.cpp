// The wait for a long-held lock: awake for a few tries, then asleep in slices a break ends.
#include "kernel/lock_wait.h"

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

// A holder that keeps the lock for a few instructions is waited for awake, one that keeps it
// long is waited for asleep, and a break of the waiting run ends the wait.
void waitToTake(const std::function<bool()>& tryTake, std::string_view what) {
    for (int tries = 0; tries < kAwakeTries; tries++) {
        if (tryTake()) return;
        if (tries >= kSpinTries) std::this_thread::yield();
    }
    Task* task = threadRunTask();
    const std::stop_token st = task ? task->stopToken() : std::stop_token();
    while (!tryTake()) {
        if (!sleepFor(kSleepSlice, st))
            raisef("wait for %s another pip is using: Operation canceled", what);
    }
}

} // namespace orvek
