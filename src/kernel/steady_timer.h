// The clock of pipes and event sources, and a sleep that a stop token ends early. Both wait as
// the blocking queue does: on the steady clock, cancelled through a stop token.
#pragma once

#include "kernel/collector_gate.h"
#include "kernel/queue_status.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <time.h>

namespace orvek {

// A one-shot or periodic clock on the steady clock, taken by one waiter (the thread that
// forwards its firings) and armed, stopped and closed from any thread. A periodic clock keeps
// at most one firing for a waiter that was away: ticks missed meanwhile are dropped, and the
// next one after that comes on the original beat.
class SteadyTimer {
public:
    using Clock = std::chrono::steady_clock;

    // Fires once, d from now (at once for d <= 0); a pending firing is replaced.
    void armAfter(Clock::duration d) { arm(Clock::now() + d, Clock::duration::zero()); }
    // Fires every period, the first one period from now. The caller refuses a period <= 0.
    void armEvery(Clock::duration period) { arm(Clock::now() + period, period); }
    // No firing until the next arming.
    void stop() {
        {
            std::lock_guard lock(mu_);
            armed_ = false;
            generation_++;
        }
        cv_.notify_all();
    }
    // Ends every wait for good; arming afterwards does nothing.
    void close() {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
            armed_ = false;
        }
        cv_.notify_all();
    }
    bool armed() const {
        std::lock_guard lock(mu_);
        return armed_;
    }
    // Waits for the next firing: Ok, or Closed, or Cancelled when the token is stopped.
    QueueStatus wait(std::stop_token st = {});

private:
    void arm(Clock::time_point next, Clock::duration period) {
        {
            std::lock_guard lock(mu_);
            if (closed_) return;
            next_ = next;
            period_ = period;
            armed_ = true;
            generation_++;
        }
        cv_.notify_all();
    }

    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    Clock::time_point next_ {};
    Clock::duration period_ {};
    // Counts armings and stops, so a waiter sees that its deadline was replaced.
    uint64_t generation_ = 0;
    bool armed_ = false;
    bool closed_ = false;
};

inline QueueStatus SteadyTimer::wait(std::stop_token st) {
    const StoppedWait stopped;
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, st, [&] { return closed_ || armed_; });
        if (closed_) return QueueStatus::Closed;
        if (st.stop_requested()) return QueueStatus::Cancelled;
        const uint64_t seen = generation_;
        // A copy: the wait reads its deadline while the lock is let go, when arming may write.
        const Clock::time_point deadline = next_;
        const bool replaced
            = cv_.wait_until(lock, st, deadline, [&] { return closed_ || generation_ != seen; });
        if (closed_) return QueueStatus::Closed;
        if (st.stop_requested()) return QueueStatus::Cancelled;
        if (replaced || Clock::now() < next_) continue;
        if (period_ <= Clock::duration::zero()) {
            armed_ = false;
            return QueueStatus::Ok;
        }
        const Clock::time_point now = Clock::now();
        next_ += period_;
        if (next_ <= now) next_ += ((now - next_) / period_ + 1) * period_;
        return QueueStatus::Ok;
    }
}

// Sleeps in steps of a millisecond for the duration, or less when the token is stopped; false
// when it was. Makes nothing, so it needs no memory.
inline bool sleepInSteps(
    std::chrono::steady_clock::duration d, const std::stop_token& st) noexcept {
    using Clock = std::chrono::steady_clock;
    const StoppedWait asleep;
    const Clock::time_point start = Clock::now();
    const timespec step {0, 1000000};
    while (!st.stop_requested() && Clock::now() - start < d)
        ::nanosleep(&step, nullptr);
    return !st.stop_requested();
}

// Sleeps for the duration, or less when the token is stopped; false when it was. A sleep with
// no memory for its waiting object sleeps in steps instead: a refused allocation neither cuts a
// thread's wait short nor ends the thread.
inline bool sleepFor(std::chrono::steady_clock::duration d, std::stop_token st) {
    using Clock = std::chrono::steady_clock;
    std::mutex mu;
    std::optional<std::condition_variable_any> made;
    try {
        made.emplace();
    } catch (const std::bad_alloc&) {
        return sleepInSteps(d, st);
    }
    std::condition_variable_any& cv = *made;
    const StoppedWait asleep;
    std::unique_lock lock(mu);
    auto stopped = [&] { return st.stop_requested(); };
    const Clock::time_point now = Clock::now();
    if (d >= Clock::time_point::max() - now) return !cv.wait(lock, st, stopped);
    return !cv.wait_until(lock, st, now + d, stopped);
}

} // namespace orvek
