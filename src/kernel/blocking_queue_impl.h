// The members of BlockingQueue (a template, so they live in a header): the ring and its waits,
// the items posted past the capacity, and the hand-off on the lock.
#pragma once

#include "kernel/blocking_queue.h"

namespace orvek {

// Claims the slot at the push position once it is free. The claim is the read-modify-write
// of head_, which also carries the closed mark, so no push claims a slot after the close.
template <class T> typename BlockingQueue<T>::Step BlockingQueue<T>::ringPush(T& item) {
    uint64_t head = head_.load(std::memory_order_relaxed);
    for (;;) {
        if (head & kClosedMark) return Step::Closed;
        const uint64_t pos = head >> 1;
        Slot& slot = slotAt(pos);
        const uint64_t seq = slot.seq.load(std::memory_order_acquire);
        const auto lead = static_cast<int64_t>(seq - 2 * pos);
        if (lead < 0) return Step::NotYet;
        if (lead > 0) {
            head = head_.load(std::memory_order_relaxed);
        } else if (head_.compare_exchange_weak(
                       head, head + 2, std::memory_order_seq_cst, std::memory_order_relaxed)) {
            slot.item = std::move(item);
            slot.seq.store(2 * pos + 1, std::memory_order_release);
            return Step::Done;
        }
    }
}

// Claims the slot at the pop position once it is filled: false when it is not (yet).
template <class T> bool BlockingQueue<T>::ringPop(T& out) {
    uint64_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slotAt(pos);
        const uint64_t seq = slot.seq.load(std::memory_order_acquire);
        const auto lead = static_cast<int64_t>(seq - (2 * pos + 1));
        if (lead < 0) return false;
        if (lead > 0) {
            pos = tail_.load(std::memory_order_relaxed);
        } else if (tail_.compare_exchange_weak(
                       pos, pos + 1, std::memory_order_seq_cst, std::memory_order_relaxed)) {
            out = std::move(slot.item);
            slot.seq.store(2 * (pos + ringSize_), std::memory_order_release);
            return true;
        }
    }
}

template <class T> uint64_t BlockingQueue<T>::ringLen() const noexcept {
    const uint64_t tail = tail_.load(std::memory_order_seq_cst);
    const uint64_t head = head_.load(std::memory_order_seq_cst) >> 1;
    return head > tail ? std::min(head - tail, ringSize_) : 0;
}

template <class T> typename BlockingQueue<T>::Step BlockingQueue<T>::tryPushNow(T& item) {
    if (overflowLen_.load(std::memory_order_acquire) == 0) {
        const Step s = ringPush(item);
        if (s != Step::NotYet || capacity_ <= ringSize_) return s;
    }
    // Past the ring: counted among the pushers, whom a pop that finds the queue closed waits
    // out, so that no item lands in the overflow after it gave up.
    pushers_.fetch_add(1, std::memory_order_seq_cst);
    Step s = Step::Closed;
    if (!closed_.load(std::memory_order_seq_cst))
        s = overflowPush(item, false) ? Step::Done : Step::NotYet;
    pushers_.fetch_sub(1, std::memory_order_seq_cst);
    return s;
}

template <class T> typename BlockingQueue<T>::Step BlockingQueue<T>::tryPopNow(T& out) {
    auto take = [&] {
        if (ringPop(out)) return true;
        if (overflowLen_.load(std::memory_order_acquire) == 0) return false;
        std::lock_guard lock(overflowMu_);
        if (overflow_.empty()) return false;
        out = std::move(overflow_.front());
        overflow_.pop_front();
        overflowLen_.fetch_sub(1, std::memory_order_seq_cst);
        return true;
    };
    if (take()) return Step::Done;
    if (!closed_.load(std::memory_order_acquire)) return Step::NotYet;
    // Closed: no slot is claimed any more, but pushes that claimed one before may still be
    // filling it, and pushes past the ring may still be placing their item. Wait them out
    // and look once more, so that no item lands after the pop has reported the queue closed.
    for (int round = 0;; round++) {
        if (take()) return Step::Done;
        if (pushers_.load(std::memory_order_seq_cst) == 0 && ringLen() == 0)
            return take() ? Step::Done : Step::Closed;
        if (round < 100) {
            cpuRelax();
        } else {
            std::this_thread::yield();
        }
    }
}

// The count of parked threads is read after the step's own read-modify-write (the claim of a
// slot, or the overflow's count), and a thread about to park counts itself before it looks
// at the positions: either this sees it counted, or it sees this step's claim and stays up.
// A woken thread looks under mu_ and takes the step it finds, or stays up while another
// thread's claim is completed, so the one wake-up is not lost; a thread that leaves its wait
// while staying up hands the wake-up on (waitRing).
template <class T> void BlockingQueue<T>::wakeParked(std::atomic<int32_t>& parked) {
    if (parked.load(std::memory_order_seq_cst) == 0) return;
    // Taking the lock orders the wake-up after the parking thread's last look.
    { std::lock_guard lock(mu_); }
    (&parked == &parkedPushes_ ? pushesCv_ : cv_).notify_one();
}

// The count is a read-modify-write, paired with the read of wakeParked: either the waker comes
// later and sees this thread counted, or this thread's look at done() sees the change.
template <class T>
template <class Done>
void BlockingQueue<T>::park(std::unique_lock<QueueLock>& lock, Clock::time_point deadline,
    const std::stop_token& st, Done done, std::atomic<int32_t>& parked,
    std::condition_variable_any& cv) {
    parked.fetch_add(1, std::memory_order_seq_cst);
    // Every look after the first follows a wake-up; all of them happen under mu_.
    bool first = true;
    auto look = [&] {
        if (!first) wakeups_++;
        first = false;
        return done();
    };
    if (deadline == Clock::time_point::max()) {
        cv.wait(lock, st, look);
    } else {
        cv.wait_until(lock, st, deadline, look);
    }
    parked.fetch_sub(1, std::memory_order_relaxed);
}

template <class T>
template <class Attempt, class MayPark>
QueueStatus BlockingQueue<T>::waitRing(Clock::time_point deadline, const std::stop_token& st,
    Attempt attempt, MayPark mayPark, std::atomic<int32_t>& parked, bool pop) {
    // First the short wait for a run of items or free slots (see kBatchWait).
    if (spinningPays() && batch_ > 1) {
        const Clock::time_point until = std::min(Clock::now() + kBatchWait, deadline);
        for (uint32_t round = 1;; round++) {
            // Longer pauses than the spin's below: each look reads a line the peer is writing.
            for (int i = 0; i < 16; i++)
                cpuRelax();
            if (pop ? batchToPop() : batchToPush()) break;
            if (round % 2 == 0 && Clock::now() >= until) break;
        }
    }
    for (;;) {
        if (spinningPays()) {
            const Clock::time_point until = std::min(Clock::now() + kSpin, deadline);
            for (uint32_t round = 1;; round++) {
                // A few pauses between tries, so the spinner reads the line its peer is about
                // to write less often and slows that peer less.
                for (int i = 0; i < 4; i++)
                    cpuRelax();
                const Step s = attempt();
                if (s != Step::NotYet) return statusOf(s);
                if (round % 8 == 0 && (st.stop_requested() || Clock::now() >= until)) break;
            }
        }
        // A thread parks only when the positions show no step of the other side under way: a
        // claim still being completed is waited for awake, since its waker may have looked
        // at the count of parked threads before this thread was counted.
        Step s = Step::NotYet;
        bool stayUp = false;
        auto done = [&] {
            s = attempt();
            stayUp = s == Step::NotYet && !mayPark();
            return s != Step::NotYet || stayUp;
        };
        {
            // Counted stopped for a collection until the lock is let go again.
            const StoppedWait stopped;
            std::unique_lock lock(mu_);
            park(lock, deadline, st, done, parked, pop ? cv_ : pushesCv_);
        }
        if (s != Step::NotYet) return statusOf(s);
        const bool leaving = st.stop_requested() || !stayUp || Clock::now() >= deadline;
        // A step of the other side is being completed for this side: the wake-up this thread
        // may have taken goes to another parked thread of it.
        if (leaving && stayUp) wakeParked(parked);
        if (st.stop_requested()) return QueueStatus::Cancelled;
        if (leaving) return QueueStatus::TimedOut;
        std::this_thread::yield();
    }
}

// One push or pop on the ring: a try, the wait when it must, and the wake-up of the other
// side's parked threads once it is done.
template <class T>
template <class Attempt, class MayPark, class TokenFn>
QueueStatus BlockingQueue<T>::ringStep(Attempt attempt, MayPark mayPark, bool pop,
    Clock::time_point deadline, TokenFn& token, std::atomic<int32_t>& mine,
    std::atomic<int32_t>& theirs) {
    const Step s = attempt();
    if (s == Step::Closed) return QueueStatus::Closed;
    if (s == Step::NotYet) {
        if (deadline == Clock::time_point::min()) return QueueStatus::WouldBlock;
        const std::stop_token st = token();
        const QueueStatus r = waitRing(deadline, st, attempt, mayPark, mine, pop);
        if (r != QueueStatus::Ok) return r;
    }
    wakeParked(theirs);
    return QueueStatus::Ok;
}

template <class T>
template <class TokenFn>
QueueStatus BlockingQueue<T>::pushWith(T& item, Clock::time_point deadline, TokenFn&& token) {
    if (capacity_ == 0) return handOffPush(item, deadline, token());
    return ringStep([&] { return tryPushNow(item); }, [&] { return fullNow(); }, false, deadline,
        token, parkedPushes_, parkedPops_);
}

template <class T>
template <class TokenFn>
QueueStatus BlockingQueue<T>::popWith(T& out, Clock::time_point deadline, TokenFn&& token) {
    if (capacity_ == 0) return handOffPop(out, deadline, token());
    return ringStep([&] { return tryPopNow(out); }, [&] { return emptyNow(); }, true, deadline,
        token, parkedPops_, parkedPushes_);
}

template <class T> QueueStatus BlockingQueue<T>::pushPastCapacity(T item) {
    if (capacity_ == 0) return tryPush(std::move(item));
    pushers_.fetch_add(1, std::memory_order_seq_cst);
    Step s = Step::Closed;
    if (!closed_.load(std::memory_order_seq_cst)) {
        s = overflowLen_.load(std::memory_order_acquire) > 0 ? Step::NotYet : ringPush(item);
        if (s == Step::NotYet) {
            overflowPush(item, true);
            s = Step::Done;
        }
    }
    pushers_.fetch_sub(1, std::memory_order_seq_cst);
    if (s == Step::Closed) return QueueStatus::Closed;
    wakeParked(parkedPops_);
    return QueueStatus::Ok;
}

template <class T> bool BlockingQueue<T>::overflowPush(T& item, bool pastCapacity) {
    std::lock_guard lock(overflowMu_);
    if (!pastCapacity) {
        if (ringLen() + overflow_.size() >= capacity_) return false;
    }
    overflow_.push_back(std::move(item));
    overflowLen_.fetch_add(1, std::memory_order_seq_cst);
    return true;
}

template <class T> int32_t BlockingQueue<T>::len() const {
    if (capacity_ == 0) {
        std::lock_guard lock(mu_);
        return static_cast<int32_t>(offered_.size());
    }
    return static_cast<int32_t>(ringLen()) + overflowLen_.load(std::memory_order_seq_cst);
}

// Offers the item to a pop that waits for it, and wakes one parked pop; the lock is let go
// first, so that the woken pop does not run into it. A woken pop always takes an item it finds
// (also when its deadline or its token ends its wait meanwhile), and finds none only when
// another pop has taken this one; so one wake-up per offer leaves no offer behind a parked pop.
template <class T> void BlockingQueue<T>::offer(std::unique_lock<QueueLock>& lock, T& item) {
    offered_.push_back(std::move(item));
    pushed_++;
    noteChange();
    const bool wake = parkedPops_.load(std::memory_order_relaxed) > 0;
    lock.unlock();
    if (wake) cv_.notify_one();
}

template <class T>
QueueStatus BlockingQueue<T>::handOffPush(
    T& item, Clock::time_point deadline, const std::stop_token& st) {
    std::unique_lock lock(mu_);
    if (closed_.load(std::memory_order_relaxed)) return QueueStatus::Closed;
    // A hand-off tried without waiting goes through only to a pop that is already waiting.
    if (deadline == Clock::time_point::min()) {
        if (!offered_.empty() || waitingPops_ == 0) return QueueStatus::WouldBlock;
        offer(lock, item);
        return QueueStatus::Ok;
    }
    // A hand-off offers one item at a time.
    QueueStatus status = QueueStatus::Ok;
    auto free = [&] { return !closed_.load(std::memory_order_relaxed) && offered_.empty(); };
    if (!waitFor(lock, deadline, st, free, parkedPushes_, handOff_->free, status)) return status;
    offered_.push_back(std::move(item));
    const uint64_t ticket = ++pushed_;
    noteChange();
    if (parkedPops_.load(std::memory_order_relaxed) > 0) cv_.notify_one();
    // The hand-off completes when a pop takes this item; a push that gives up takes it back.
    auto taken = [&] { return taken_ >= ticket; };
    if (waitFor(lock, deadline, st, taken, handOff_->parkedTaken, handOff_->taken, status))
        return status;
    if (taken_ >= ticket) return QueueStatus::Ok;
    item = std::move(offered_.back());
    offered_.pop_back();
    pushed_--;
    noteChange();
    // The offer is free again: one push waiting to offer may go. Like a pop, a woken push
    // always makes the offer it finds free, so one wake-up is enough.
    if (parkedPushes_.load(std::memory_order_relaxed) > 0) handOff_->free.notify_one();
    return status;
}

template <class T>
QueueStatus BlockingQueue<T>::handOffPop(
    T& out, Clock::time_point deadline, const std::stop_token& st) {
    std::unique_lock lock(mu_);
    // A hand-off's offer is withdrawn when the queue closes.
    auto ready = [&] { return !offered_.empty() && !closed_.load(std::memory_order_relaxed); };
    QueueStatus status = QueueStatus::Ok;
    waitingPops_++;
    const bool got = waitFor(lock, deadline, st, ready, parkedPops_, cv_, status);
    waitingPops_--;
    if (!got) return status;
    out = std::move(offered_.front());
    offered_.pop_front();
    taken_++;
    noteChange();
    // The push whose item this was (the only one waiting for a take), and one push waiting to
    // offer the next; the lock is let go first.
    const bool wakeOwner = handOff_->parkedTaken.load(std::memory_order_relaxed) > 0;
    const bool wakeNext = parkedPushes_.load(std::memory_order_relaxed) > 0;
    lock.unlock();
    if (wakeOwner) handOff_->taken.notify_all();
    if (wakeNext) handOff_->free.notify_one();
    return QueueStatus::Ok;
}

// Waits until ready() holds; false with the status when closing, the token or the deadline
// ends the wait first. A minimal deadline does not wait at all. The wait spins a while before
// it parks; parked counts the threads parked meanwhile, whom a change must wake.
template <class T>
template <class Ready>
bool BlockingQueue<T>::waitFor(std::unique_lock<QueueLock>& lock, Clock::time_point deadline,
    const std::stop_token& st, Ready ready, std::atomic<int32_t>& parked,
    std::condition_variable_any& cv, QueueStatus& status) {
    auto done = [&] { return ready() || closed_.load(std::memory_order_relaxed); };
    auto finish = [&] {
        if (ready()) return true;
        status = QueueStatus::Closed;
        return false;
    };
    if (done()) return finish();
    if (deadline == Clock::time_point::min()) {
        status = QueueStatus::WouldBlock;
        return false;
    }
    if (!spinFor(lock, deadline, st, done)) {
        const StoppedWait stopped;
        park(lock, deadline, st, done, parked, cv);
    }
    if (done()) return finish();
    status = st.stop_requested() ? QueueStatus::Cancelled : QueueStatus::TimedOut;
    return false;
}

// Spins with the lock let go until done() holds (true, under the lock again), or until the
// spin time, the deadline or the token ends it (false, under the lock).
template <class T>
template <class Done>
bool BlockingQueue<T>::spinFor(std::unique_lock<QueueLock>& lock, Clock::time_point deadline,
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

} // namespace orvek
