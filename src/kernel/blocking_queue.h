// The one blocking queue of the system, for pipes, the event loop, the worker's queues and run
// handles. A queue holds up to its capacity; capacity 0 is a hand-off, where a push returns
// only once a pop has taken its item. Every wait can be cancelled through a stop token (a
// break ends it) and can carry a deadline on the steady clock; closing wakes every waiter.
// Beside it, the clock of pipes and event sources (SteadyTimer) waits the same way.
//
// A queue with room passes its items through a ring of slots that pushes and pops claim
// without a lock, so a producer and a consumer on two cores do not take turns at one lock for
// every item; a push or a pop takes one read-modify-write, its claim of a slot. A wait spins a
// short while before it parks its thread on the condition; a change wakes one parked thread of
// the side that can use it, and only when there are some, so that a crowd of waiting pops or
// pushes is not woken for every item. A hand-off wakes one thread per change too, the one that
// can use it, so that a crowd of waiting pushers is drained in time linear in its size.
#pragma once

#include "kernel/collector_gate.h"
#include "kernel/queue_status.h"
#include "kernel/steady_timer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace orvek {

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
        : capacity_(capacity < 0 ? 0 : static_cast<uint64_t>(capacity))
        , ringSize_(std::min(capacity_, kMaxRing))
        , mask_((ringSize_ & (ringSize_ - 1)) == 0 ? ringSize_ - 1 : 0)
        , slots_(ringSize_ > 0 ? std::make_unique<Slot[]>(ringSize_) : nullptr)
        , handOff_(capacity_ == 0 ? std::make_unique<HandOffWaits>() : nullptr) {
        for (uint64_t i = 0; i < ringSize_; i++)
            slots_[i].seq.store(2 * i, std::memory_order_relaxed);
    }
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
            head_.fetch_or(kClosedMark, std::memory_order_seq_cst);
            closed_.store(true, std::memory_order_seq_cst);
            noteChange();
        }
        cv_.notify_all();
        pushesCv_.notify_all();
        if (handOff_) {
            handOff_->free.notify_all();
            handOff_->taken.notify_all();
        }
    }
    bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }
    int32_t capacity() const noexcept { return static_cast<int32_t>(capacity_); }
    // Items queued and not yet popped (a hand-off counts its offered item).
    int32_t len() const;
    // Threads parked now, and how often parked threads have been woken to look again: for the
    // tests of who a change wakes.
    int32_t parkedNow() const noexcept {
        return parkedPops_.load(std::memory_order_acquire)
            + parkedPushes_.load(std::memory_order_acquire)
            + (handOff_ ? handOff_->parkedTaken.load(std::memory_order_acquire) : 0);
    }
    uint64_t wakeups() const {
        std::lock_guard lock(mu_);
        return wakeups_;
    }

private:
    // A slot of the ring. Its sequence number tells whose turn it is: twice the position of
    // the push that may fill it, one more once filled, and twice the position a lap further
    // once emptied, where the next push finds it free. Free is even and filled odd, so the two
    // never meet, not even in a ring of one slot.
    // Two slots share a cache line: a pop that drains a run of items moves half as many lines
    // from the pushing core as with a line per slot, and the waits below keep the two sides
    // apart by a run of slots, so that they seldom work on one line at once.
    struct alignas(32) Slot {
        std::atomic<uint64_t> seq {0};
        T item {};
    };
    // What one try at a waited-for step found.
    enum class Step : uint8_t { Done, Closed, NotYet };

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
    static QueueStatus statusOf(Step s) {
        return s == Step::Done ? QueueStatus::Ok : QueueStatus::Closed;
    }

    Slot& slotAt(uint64_t pos) const noexcept {
        return slots_[mask_ != 0 || ringSize_ == 1 ? pos & mask_ : pos % ringSize_];
    }
    // Done, NotYet when the ring is full, or Closed.
    Step ringPush(T& item);
    // Queues the item behind the ring: within the capacity, or past it when told so.
    bool overflowPush(T& item, bool pastCapacity);
    bool ringPop(T& out);
    // Items in the ring by its positions, claimed slots not yet filled included.
    uint64_t ringLen() const noexcept;
    // Whether a waiting pop or push may park: nothing to pop and no push under way, or no
    // room and no pop under way.
    bool emptyNow() const noexcept {
        return ringLen() == 0 && overflowLen_.load(std::memory_order_seq_cst) == 0;
    }
    bool fullNow() const noexcept {
        return ringLen() + static_cast<uint64_t>(overflowLen_.load(std::memory_order_seq_cst))
            >= capacity_;
    }
    Step tryPushNow(T& item);
    Step tryPopNow(T& out);
    template <class Attempt, class MayPark, class TokenFn>
    QueueStatus ringStep(Attempt attempt, MayPark mayPark, bool pop, Clock::time_point deadline,
        TokenFn& token, std::atomic<int32_t>& mine, std::atomic<int32_t>& theirs);
    // Wakes one of the threads parked on the side's condition, if any: one step makes room
    // for one step of the other side.
    void wakeParked(std::atomic<int32_t>& parked);
    // Repeats attempt() until it is done or finds the queue closed, spinning a while and then
    // parked on the condition (when mayPark() allows), until the deadline or the token ends
    // the wait. `pop` tells which run the wait first gives the other side time to make.
    template <class Attempt, class MayPark>
    QueueStatus waitRing(Clock::time_point deadline, const std::stop_token& st, Attempt attempt,
        MayPark mayPark, std::atomic<int32_t>& parked, bool pop);
    // Whether the run of slots a waiting pop or push would rather wait for is there: a run of
    // items to pop, or of free slots to fill (or the queue is closed).
    bool batchToPop() const noexcept {
        const uint64_t p = tail_.load(std::memory_order_relaxed) + batch_ - 1;
        return slotAt(p).seq.load(std::memory_order_acquire) == 2 * p + 1
            || closed_.load(std::memory_order_relaxed);
    }
    bool batchToPush() const noexcept {
        const uint64_t p = (head_.load(std::memory_order_relaxed) >> 1) + batch_ - 1;
        return slotAt(p).seq.load(std::memory_order_acquire) == 2 * p
            || closed_.load(std::memory_order_relaxed);
    }
    // A wait that finds the ring empty (or full) first gives the other side up to kBatchWait to
    // make a run of batch_ items (or free slots), so that the two sides take turns by runs,
    // not by single items on a cache line both keep writing. The peer's next step is taken as
    // soon as it is there once that time is up, so no wait lasts longer for it.
    static constexpr Clock::duration kBatchWait = std::chrono::microseconds(2);
    static constexpr uint64_t kMaxBatch = 16;

    // The hand-off, on the lock: every step of it happens under mu_.
    void noteChange() noexcept {
        changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    void offer(std::unique_lock<QueueLock>& lock, T& item);
    QueueStatus handOffPush(T& item, Clock::time_point deadline, const std::stop_token& st);
    QueueStatus handOffPop(T& out, Clock::time_point deadline, const std::stop_token& st);
    template <class Ready>
    bool waitFor(std::unique_lock<QueueLock>& lock, Clock::time_point deadline,
        const std::stop_token& st, Ready ready, std::atomic<int32_t>& parked,
        std::condition_variable_any& cv, QueueStatus& status);
    template <class Done>
    bool spinFor(std::unique_lock<QueueLock>& lock, Clock::time_point deadline,
        const std::stop_token& st, Done done);
    // Parks the thread on the condition cv, counted in `parked`, until done() holds, the token
    // ends the wait or the deadline passes; the caller holds mu_ through `lock`.
    template <class Done>
    void park(std::unique_lock<QueueLock>& lock, Clock::time_point deadline,
        const std::stop_token& st, Done done, std::atomic<int32_t>& parked,
        std::condition_variable_any& cv);

    const uint64_t capacity_;
    // The ring holds up to kMaxRing items, so a large capacity does not take its memory up
    // front; the rest of a larger capacity is taken in the overflow.
    static constexpr uint64_t kMaxRing = 256;
    const uint64_t ringSize_;
    // The slot of a position: a mask where the capacity is a power of two, else a division.
    const uint64_t mask_;
    const std::unique_ptr<Slot[]> slots_;
    // A run is a quarter of the ring, at most kMaxBatch; small rings wait for no run.
    const uint64_t batch_ = ringSize_ >= 16 ? std::min(ringSize_ / 4, kMaxBatch) : 1;
    // The ring's next push and next pop positions, each on a cache line of its own. The push
    // position is kept doubled, its lowest bit the closed mark, which close() sets.
    static constexpr uint64_t kClosedMark = 1;
    alignas(64) std::atomic<uint64_t> head_ {0};
    alignas(64) std::atomic<uint64_t> tail_ {0};
    alignas(64) std::atomic<bool> closed_ {false};
    // Items that find the ring full, when the capacity is larger than the ring, and items
    // posted past the capacity wait in overflow_, behind the ring, under overflowMu_; while
    // there are any, pushes go there too, so nothing overtakes them.
    std::atomic<int32_t> overflowLen_ {0};
    // Pushes between their look at closed_ and the end of their claim on the ring: a pop that
    // finds the ring empty after closing waits for them, so no item lands after it gave up.
    alignas(64) std::atomic<int32_t> pushers_ {0};
    QueueLock overflowMu_;
    std::deque<T> overflow_;
    // Threads parked on the condition, whom a change must wake. Each is read by every push or
    // every pop, so each has a cache line of its own.
    alignas(64) std::atomic<int32_t> parkedPops_ {0};
    alignas(64) std::atomic<int32_t> parkedPushes_ {0};

    mutable QueueLock mu_;
    // Parked pops of the ring and of a hand-off.
    std::condition_variable_any cv_;
    // Parked pushes of the ring, apart from its pops, so that a change wakes one thread of
    // the side that can use it.
    std::condition_variable_any pushesCv_;
    // Under mu_: see wakeups().
    uint64_t wakeups_ = 0;
    // The hand-off's pushes park apart from its pops, and apart from each other by what they
    // wait for, so that each change wakes one thread that can use it: an offer wakes one pop,
    // a take the push whose item it took and one push waiting to offer, a withdrawn offer one
    // push waiting to offer. Pushes waiting to offer are counted in parkedPushes_.
    struct HandOffWaits {
        std::condition_variable_any free;
        std::condition_variable_any taken;
        std::atomic<int32_t> parkedTaken {0};
    };
    const std::unique_ptr<HandOffWaits> handOff_;
    // The hand-off's offered item, and its bookkeeping: items ever offered and ever taken, so
    // a pusher knows when its own item has been taken; every change of these bumps changes_,
    // which spinners watch without the lock. Pops inside a wait, spinning or parked, are the
    // ones a hand-off tried without waiting goes through to.
    std::deque<T> offered_;
    std::atomic<uint32_t> changes_ {0};
    uint64_t pushed_ = 0;
    uint64_t taken_ = 0;
    int32_t waitingPops_ = 0;
};

} // namespace orvek

#include "kernel/blocking_queue_impl.h"
