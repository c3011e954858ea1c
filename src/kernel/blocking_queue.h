// The one blocking queue of the system, for pipes, the event loop, the worker's queues and run
// handles. A queue holds up to its capacity; capacity 0 is a hand-off, where a push returns
// only once a pop has taken its item. Every wait can be cancelled through a stop token (a
// break ends it) and can carry a deadline on the steady clock; closing wakes every waiter.
// Beside it, the clock of pipes and event sources (SteadyTimer) waits the same way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>

namespace orvek {

enum class QueueStatus : uint8_t {
    Ok,
    // Closed: no more pushes; pops drain what is left first.
    Closed,
    // The stop token was stopped while waiting.
    Cancelled,
    TimedOut,
    // A try without waiting found no room or no item.
    WouldBlock,
};

template <class T> class BlockingQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit BlockingQueue(int32_t capacity)
        : capacity_(capacity < 0 ? 0 : static_cast<size_t>(capacity)) { }
    BlockingQueue(const BlockingQueue&) = delete;
    BlockingQueue& operator=(const BlockingQueue&) = delete;

    QueueStatus push(T item, std::stop_token st = {}) {
        return pushUntil(std::move(item), Clock::time_point::max(), std::move(st));
    }
    QueueStatus pushFor(T item, Clock::duration d, std::stop_token st = {}) {
        return pushUntil(std::move(item), deadlineAfter(d), std::move(st));
    }
    QueueStatus tryPush(T item) { return pushUntil(std::move(item), Clock::time_point::min(), {}); }
    QueueStatus pushUntil(T item, Clock::time_point deadline, std::stop_token st);
    // Queues the item past the capacity instead of waiting, for the one consumer of a queue
    // posting to itself: it cannot wait for room that only it could make. A hand-off queue
    // refuses (WouldBlock) unless a pop is waiting; a closed queue answers Closed.
    QueueStatus pushPastCapacity(T item);

    QueueStatus pop(T& out, std::stop_token st = {}) {
        return popUntil(out, Clock::time_point::max(), std::move(st));
    }
    QueueStatus popFor(T& out, Clock::duration d, std::stop_token st = {}) {
        return popUntil(out, deadlineAfter(d), std::move(st));
    }
    QueueStatus tryPop(T& out) { return popUntil(out, Clock::time_point::min(), {}); }
    QueueStatus popUntil(T& out, Clock::time_point deadline, std::stop_token st);

    // Refuses further pushes and wakes every waiter. Items already queued can still be popped;
    // an item still waiting for its hand-off is withdrawn and its push reports Closed.
    void close() {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
        }
        cv_.notify_all();
    }
    bool closed() const {
        std::lock_guard lock(mu_);
        return closed_;
    }
    int32_t capacity() const noexcept { return static_cast<int32_t>(capacity_); }
    // Items queued and not yet popped (a hand-off counts its offered item).
    int32_t len() const {
        std::lock_guard lock(mu_);
        return static_cast<int32_t>(items_.size());
    }

private:
    static Clock::time_point deadlineAfter(Clock::duration d) {
        const Clock::time_point now = Clock::now();
        return d >= Clock::time_point::max() - now ? Clock::time_point::max() : now + d;
    }

    // Waits until ready() holds; false with the status when closing, the token or the deadline
    // ends the wait first. A minimal deadline does not wait at all.
    template <class Ready>
    bool waitFor(std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
        const std::stop_token& st, Ready ready, QueueStatus& status) {
        auto done = [&] { return ready() || closed_; };
        if (deadline == Clock::time_point::min()) {
            if (done()) return finish(ready, status);
            status = QueueStatus::WouldBlock;
            return false;
        }
        if (deadline == Clock::time_point::max()) {
            cv_.wait(lock, st, done);
        } else {
            cv_.wait_until(lock, st, deadline, done);
        }
        if (done()) return finish(ready, status);
        status = st.stop_requested() ? QueueStatus::Cancelled : QueueStatus::TimedOut;
        return false;
    }
    template <class Ready> bool finish(Ready ready, QueueStatus& status) {
        if (ready()) return true;
        status = QueueStatus::Closed;
        return false;
    }

    const size_t capacity_;
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<T> items_;
    // Hand-off bookkeeping: items ever pushed and ever taken, so a pusher knows when its own
    // item has been taken.
    uint64_t pushed_ = 0;
    uint64_t taken_ = 0;
    // Threads inside a pop or a push, counted under the lock: any other than the caller is
    // blocked in a wait, so a change that nobody waits for notifies nobody.
    int32_t waitingPops_ = 0;
    int32_t waitingPushes_ = 0;
    bool closed_ = false;
};

template <class T>
QueueStatus BlockingQueue<T>::pushUntil(T item, Clock::time_point deadline, std::stop_token st) {
    std::unique_lock lock(mu_);
    QueueStatus status = QueueStatus::Ok;
    if (closed_) return QueueStatus::Closed;
    // A hand-off tried without waiting goes through only to a pop that is already waiting.
    if (capacity_ == 0 && deadline == Clock::time_point::min()) {
        if (!items_.empty() || waitingPops_ == 0) return QueueStatus::WouldBlock;
        items_.push_back(std::move(item));
        pushed_++;
        cv_.notify_all();
        return QueueStatus::Ok;
    }
    // A hand-off offers one item at a time.
    const size_t room = capacity_ == 0 ? 1 : capacity_;
    waitingPushes_++;
    const bool roomy = waitFor(
        lock, deadline, st, [&] { return !closed_ && items_.size() < room; }, status);
    waitingPushes_--;
    if (!roomy) return status;
    items_.push_back(std::move(item));
    const uint64_t ticket = ++pushed_;
    if (waitingPops_ > 0) cv_.notify_all();
    if (capacity_ > 0) return QueueStatus::Ok;
    // The hand-off completes when a pop takes this item; a push that gives up takes it back.
    waitingPushes_++;
    const bool taken = waitFor(
        lock, deadline, st, [&] { return taken_ >= ticket; }, status);
    waitingPushes_--;
    if (taken) return status;
    if (taken_ >= ticket) return QueueStatus::Ok;
    items_.pop_back();
    pushed_--;
    cv_.notify_all();
    return status;
}

template <class T> QueueStatus BlockingQueue<T>::pushPastCapacity(T item) {
    if (capacity_ == 0) return tryPush(std::move(item));
    {
        std::lock_guard lock(mu_);
        if (closed_) return QueueStatus::Closed;
        items_.push_back(std::move(item));
        pushed_++;
    }
    cv_.notify_all();
    return QueueStatus::Ok;
}

template <class T>
QueueStatus BlockingQueue<T>::popUntil(T& out, Clock::time_point deadline, std::stop_token st) {
    std::unique_lock lock(mu_);
    QueueStatus status = QueueStatus::Ok;
    // A pop after closing still drains a queue's items; a hand-off's offer is withdrawn.
    auto ready = [&] { return !items_.empty() && (capacity_ > 0 || !closed_); };
    waitingPops_++;
    const bool got = waitFor(lock, deadline, st, ready, status);
    waitingPops_--;
    if (!got) return status;
    out = std::move(items_.front());
    items_.pop_front();
    taken_++;
    // Only a waiting push can use the room or the hand-off; nobody else waits on a pop.
    if (waitingPushes_ > 0) cv_.notify_all();
    return QueueStatus::Ok;
}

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

// Sleeps for the duration, or less when the token is stopped; false when it was.
inline bool sleepFor(std::chrono::steady_clock::duration d, std::stop_token st) {
    using Clock = std::chrono::steady_clock;
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    auto stopped = [&] { return st.stop_requested(); };
    const Clock::time_point now = Clock::now();
    if (d >= Clock::time_point::max() - now) return !cv.wait(lock, st, stopped);
    return !cv.wait_until(lock, st, now + d, stopped);
}

} // namespace orvek
