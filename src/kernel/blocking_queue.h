// The one blocking queue of the system, for pipes, the event loop, the worker's queues and run
// handles. A queue holds up to its capacity; capacity 0 is a hand-off, where a push returns
// only once a pop has taken its item. Every wait can be cancelled through a stop token (a
// break ends it) and can carry a deadline on the steady clock; closing wakes every waiter.
// Beside it, the clock of pipes and event sources (SteadyTimer) waits the same way.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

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

// One round of a spin-wait: tells the core that the thread spins, which frees its resources
// for a sibling thread and spares a pipeline flush when the awaited change comes.
inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && __ARM_ARCH >= 7)
    asm volatile("yield" ::: "memory");
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// The lock of a queue. Its holders keep it for a few dozen instructions, so a thread that
// finds it taken spins a little before it sleeps on it: a plain mutex sleeps at once, and the
// wake-up then costs far more than the wait would have. States: 0 free, 1 held, 2 held with
// sleepers (who are woken one at a time on unlock).
class QueueLock {
public:
    void lock() noexcept {
        uint32_t free = 0;
        if (!state_.compare_exchange_strong(free, 1, std::memory_order_acquire)) lockSlow();
    }
    bool try_lock() noexcept {
        uint32_t free = 0;
        return state_.compare_exchange_strong(free, 1, std::memory_order_acquire);
    }
    void unlock() noexcept {
        if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
    }

private:
    void lockSlow() noexcept {
        for (int round = 0; round < 200; round++) {
            cpuRelax();
            uint32_t free = 0;
            if (state_.load(std::memory_order_relaxed) == 0
                && state_.compare_exchange_weak(free, 1, std::memory_order_acquire))
                return;
        }
        while (state_.exchange(2, std::memory_order_acquire) != 0)
            state_.wait(2, std::memory_order_relaxed);
    }

    std::atomic<uint32_t> state_ {0};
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
    QueueStatus pushUntil(T item, Clock::time_point deadline, std::stop_token st) {
        return pushWith(item, deadline, [&] { return std::move(st); });
    }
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
    QueueStatus popUntil(T& out, Clock::time_point deadline, std::stop_token st) {
        return popWith(out, deadline, [&] { return std::move(st); });
    }

    // The same waits with a stop token that token() makes only once the call has to wait, for
    // a caller whose token costs a lock to fetch: a queue with room or items never asks for it.
    // The pushed item is moved from only when it was queued.
    template <class TokenFn>
    QueueStatus pushWith(T& item, Clock::time_point deadline, TokenFn&& token);
    template <class TokenFn>
    QueueStatus popWith(T& out, Clock::time_point deadline, TokenFn&& token);

    // Refuses further pushes and wakes every waiter. Items already queued can still be popped;
    // an item still waiting for its hand-off is withdrawn and its push reports Closed.
    void close() {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
            noteChange();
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
    // How long a wait spins before it parks its thread. A parked thread costs its waker a
    // system call and itself a trip through the scheduler, some tens of microseconds, while a
    // peer busy on another core usually answers within a few.
    static constexpr Clock::duration kSpin = std::chrono::microseconds(20);

    static Clock::time_point deadlineAfter(Clock::duration d) {
        const Clock::time_point now = Clock::now();
        return d >= Clock::time_point::max() - now ? Clock::time_point::max() : now + d;
    }
    // Spinning only pays where the peer can run meanwhile, on another core.
    static bool spinningPays() {
        static const bool many = std::thread::hardware_concurrency() > 1;
        return many;
    }
    // Every change a waiter may wait for bumps the counter, under the lock; spinners watch it
    // without the lock and look at the queue itself under the lock once it moves.
    void noteChange() noexcept {
        changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    // Queues the item and wakes the parked pops; the lock is let go first, so that a woken
    // pop does not run into it.
    void enqueue(std::unique_lock<QueueLock>& lock, T& item) {
        items_.push_back(std::move(item));
        pushed_++;
        noteChange();
        const bool wake = parkedPops_ > 0;
        lock.unlock();
        if (wake) cv_.notify_all();
    }

    // Waits until ready() holds; false with the status when closing, the token or the deadline
    // ends the wait first. A minimal deadline does not wait at all. The wait spins a while
    // before it parks; parked counts the threads parked meanwhile, whom a change must wake.
    template <class Ready>
    bool waitFor(std::unique_lock<QueueLock>& lock, Clock::time_point deadline,
        const std::stop_token& st, Ready ready, int32_t& parked, QueueStatus& status) {
        auto done = [&] { return ready() || closed_; };
        if (done()) return finish(ready, status);
        if (deadline == Clock::time_point::min()) {
            status = QueueStatus::WouldBlock;
            return false;
        }
        if (!spinFor(lock, deadline, st, done)) {
            parked++;
            if (deadline == Clock::time_point::max()) {
                cv_.wait(lock, st, done);
            } else {
                cv_.wait_until(lock, st, deadline, done);
            }
            parked--;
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
    // Spins with the lock let go until done() holds (true, under the lock again), or until
    // the spin time, the deadline or the token ends it (false, under the lock).
    template <class Done>
    bool spinFor(std::unique_lock<QueueLock>& lock, Clock::time_point deadline,
        const std::stop_token& st, Done done) {
        if (!spinningPays()) return false;
        const Clock::time_point until = std::min(Clock::now() + kSpin, deadline);
        uint32_t seen = changes_.load(std::memory_order_relaxed);
        lock.unlock();
        for (uint32_t round = 1;; round++) {
            cpuRelax();
            if (changes_.load(std::memory_order_acquire) != seen) {
                lock.lock();
                if (done()) return true;
                seen = changes_.load(std::memory_order_relaxed);
                lock.unlock();
            }
            if (round % 32 == 0 && (st.stop_requested() || Clock::now() >= until)) break;
        }
        lock.lock();
        return done();
    }

    QueueStatus handOff(T& item, Clock::time_point deadline, const std::stop_token& st,
        std::unique_lock<QueueLock>& lock);

    const size_t capacity_;
    mutable QueueLock mu_;
    std::condition_variable_any cv_;
    std::deque<T> items_;
    std::atomic<uint32_t> changes_ {0};
    // Hand-off bookkeeping: items ever pushed and ever taken, so a pusher knows when its own
    // item has been taken.
    uint64_t pushed_ = 0;
    uint64_t taken_ = 0;
    // Threads inside a wait of a pop or a push (spinning or parked), and those of them parked
    // on the condition, counted under the lock: a change that nobody is parked for notifies
    // nobody, and a hand-off tried without waiting goes through to a pop inside its wait.
    int32_t waitingPops_ = 0;
    int32_t waitingPushes_ = 0;
    int32_t parkedPops_ = 0;
    int32_t parkedPushes_ = 0;
    bool closed_ = false;
};

template <class T>
template <class TokenFn>
QueueStatus BlockingQueue<T>::pushWith(T& item, Clock::time_point deadline, TokenFn&& token) {
    std::unique_lock lock(mu_);
    if (closed_) return QueueStatus::Closed;
    if (capacity_ == 0) return handOff(item, deadline, token(), lock);
    if (items_.size() < capacity_) {
        enqueue(lock, item);
        return QueueStatus::Ok;
    }
    if (deadline == Clock::time_point::min()) return QueueStatus::WouldBlock;
    const std::stop_token st = token();
    QueueStatus status = QueueStatus::Ok;
    waitingPushes_++;
    const bool roomy = waitFor(
        lock, deadline, st, [&] { return !closed_ && items_.size() < capacity_; }, parkedPushes_,
        status);
    waitingPushes_--;
    if (!roomy) return status;
    enqueue(lock, item);
    return QueueStatus::Ok;
}

template <class T>
QueueStatus BlockingQueue<T>::handOff(T& item, Clock::time_point deadline,
    const std::stop_token& st, std::unique_lock<QueueLock>& lock) {
    // A hand-off tried without waiting goes through only to a pop that is already waiting.
    if (deadline == Clock::time_point::min()) {
        if (!items_.empty() || waitingPops_ == 0) return QueueStatus::WouldBlock;
        enqueue(lock, item);
        return QueueStatus::Ok;
    }
    // A hand-off offers one item at a time.
    QueueStatus status = QueueStatus::Ok;
    waitingPushes_++;
    const bool free = waitFor(
        lock, deadline, st, [&] { return !closed_ && items_.empty(); }, parkedPushes_, status);
    if (free) {
        items_.push_back(std::move(item));
        pushed_++;
        noteChange();
        if (parkedPops_ > 0) cv_.notify_all();
    }
    const uint64_t ticket = pushed_;
    // The hand-off completes when a pop takes this item; a push that gives up takes it back.
    const bool taken = free
        && waitFor(
            lock, deadline, st, [&] { return taken_ >= ticket; }, parkedPushes_, status);
    waitingPushes_--;
    if (!free || taken) return status;
    if (taken_ >= ticket) return QueueStatus::Ok;
    item = std::move(items_.back());
    items_.pop_back();
    pushed_--;
    noteChange();
    cv_.notify_all();
    return status;
}

template <class T> QueueStatus BlockingQueue<T>::pushPastCapacity(T item) {
    if (capacity_ == 0) return tryPush(std::move(item));
    std::unique_lock lock(mu_);
    if (closed_) return QueueStatus::Closed;
    enqueue(lock, item);
    return QueueStatus::Ok;
}

template <class T>
template <class TokenFn>
QueueStatus BlockingQueue<T>::popWith(T& out, Clock::time_point deadline, TokenFn&& token) {
    std::unique_lock lock(mu_);
    // A pop after closing still drains a queue's items; a hand-off's offer is withdrawn.
    auto ready = [&] { return !items_.empty() && (capacity_ > 0 || !closed_); };
    if (!ready()) {
        if (closed_) return QueueStatus::Closed;
        if (deadline == Clock::time_point::min()) return QueueStatus::WouldBlock;
        const std::stop_token st = token();
        QueueStatus status = QueueStatus::Ok;
        waitingPops_++;
        const bool got = waitFor(lock, deadline, st, ready, parkedPops_, status);
        waitingPops_--;
        if (!got) return status;
    }
    out = std::move(items_.front());
    items_.pop_front();
    taken_++;
    noteChange();
    // Only a waiting push can use the room or the hand-off; nobody else waits on a pop.
    const bool wake = parkedPushes_ > 0;
    lock.unlock();
    if (wake) cv_.notify_all();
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
