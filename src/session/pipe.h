// Pipes: bounded first-in first-out queues of language values between threads, with waiting
// on both sides. A ticker or timer pipe is the receiving end of a periodic or one-shot clock,
// fed by a forwarding service thread of its own.
#pragma once

#include "kernel/blocking_queue.h"
#include "kernel/iterator.h"
#include "kernel/service_threads.h"
#include "kernel/value.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

namespace orvek {

class Task;

struct DateTimeData;

enum class PipeMode : int32_t { Plain = 0, Ticker = 1, Timer = 2 };

using ValueQueue = BlockingQueue<Value>;

// Takes a pipe's next push, or its close, in place of a puller: for a party that waits for one
// answer and would rather not keep a thread parked for it. Both are called on the thread that
// pushes or closes, so they must be quick and must not wait.
class PipeReceiver {
public:
    virtual void received(Value v) noexcept = 0;
    virtual void closed() noexcept = 0;

protected:
    ~PipeReceiver() = default;
};

class Pipe final : public Object, public Iterable {
public:
    Pipe(int32_t capacity, PipeMode mode);
    // Ends the forwarding thread, which holds the queue and the clock but not the pipe.
    ~Pipe() override;

    // Waits for room (or a puller, for capacity 0) and queues the value: true once queued,
    // false when the token ended the wait. A closed pipe faults, also for a push that was
    // waiting when the pipe closed.
    bool push(Value v, std::stop_token st = {});
    // The consumer of the pipe posting to itself queues past the capacity instead of waiting
    // for room that only it could make; everyone else waits as push does, and so does the
    // consumer of a hand-off, which has no room to queue past. Never faults: it answers Ok,
    // Closed or Cancelled, for threads that post with nobody to hand a fault to.
    QueueStatus post(Value v, std::stop_token st = {});
    // Queues past the capacity from any thread: for the one item that ends the consumer's
    // walk, which must never wait behind the items it ends (a hand-off pipe still needs a
    // puller waiting, else WouldBlock).
    QueueStatus postPastCapacity(Value v);
    // Ok with the value, Closed once the pipe is closed and drained, Cancelled when the token
    // ended the wait.
    QueueStatus pull(Value& out, std::stop_token st = {});
    // Push and pull as the words of a run make them: they listen to the stop token of the
    // run's task (none without one), which is fetched only when the call has to wait.
    bool pushInRun(Value v, Task* task);
    QueueStatus pullInRun(Value& out, Task* task);
    // Queues the value when there is room (or a puller waiting, for capacity 0) within the
    // wait: WouldBlock without room, Closed for a closed pipe; the value is moved from only
    // when queued.
    QueueStatus tryPush(Value& v, ValueQueue::Clock::duration wait = {});
    // The receiver takes the next push or the close, whichever comes first, and is let go by
    // the pipe before it is called. Set before the pipe is shared; withdraw answers whether
    // it was still waiting (and now is not), false when a push or close has taken it.
    void setReceiver(PipeReceiver* r) noexcept { receiver_.store(r, std::memory_order_release); }
    bool withdrawReceiver(PipeReceiver* r) noexcept {
        return receiver_.compare_exchange_strong(r, nullptr, std::memory_order_acq_rel);
    }
    int32_t len() const;
    int32_t cap() const noexcept { return queue_->capacity(); }
    bool isClosed() const noexcept { return closed_.load(std::memory_order_acquire); }
    PipeMode mode() const noexcept { return mode_; }
    // Refuses ticker and timer pipes and a pipe kept open; a second close does nothing.
    void close();
    // Makes close refuse the pipe for good: the event loop's pipe, which threads that cannot
    // take a fault post into, stays open for the life of the process.
    void keepOpen() noexcept { keptOpen_ = true; }
    // "%s: incompatible Pipe mode" with the word when the pipe has another mode.
    void requireMode(PipeMode m, std::string_view word) const;

    // Starts the ticks, or re-periods and restarts them; the interval must be positive.
    void tickerStart(int64_t nanos, std::string_view word);
    void tickerStop(std::string_view word);
    // Arms the timer to fire once after the interval (at once for zero or less).
    void timerAfter(int64_t nanos, std::string_view word);
    // Arms it for a moment; a moment already past pushes the current time from this thread.
    bool timerWhen(const DateTimeData& when, std::string_view word, std::stop_token st = {});

    Value getIter() override;
    Iterable* asIterable() override { return this; }
    std::string hostTypeName() const override { return "Pipe"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    // Keeps the calling thread as the pipe's consumer.
    void notePuller() noexcept;
    // Hands the value to the receiver, when one is waiting: true once it has it.
    bool toReceiver(Value& v) noexcept {
        if (!receiver_.load(std::memory_order_relaxed)) return false;
        PipeReceiver* r = receiver_.exchange(nullptr, std::memory_order_acq_rel);
        if (!r) return false;
        r->received(std::move(v));
        return true;
    }
    // Makes the clock and its forwarding thread on first use; under clockMu_. A thread that
    // cannot start faults with the word and leaves the pipe without a clock.
    SteadyTimer& clockLocked(std::string_view word);

    // On a cache line apart from the reference count, which the words of a producer change on
    // every push, so that a consumer on another core reading these does not pull it over.
    alignas(64) const std::shared_ptr<ValueQueue> queue_;
    const PipeMode mode_;
    // Set before the pipe is shared, never cleared.
    bool keptOpen_ = false;
    std::atomic<bool> closed_ {false};
    std::atomic<PipeReceiver*> receiver_ {nullptr};
    // The thread that last pulled: the consumer, whose own posts must not wait.
    std::atomic<std::thread::id> puller_ {};
    std::mutex clockMu_;
    std::shared_ptr<SteadyTimer> clock_;
    ServiceThread forwarder_;
};

// Iterates a pipe: each step waits like a pull; the walk ends once the pipe is closed and
// drained, or when the running task is broken.
class PipeIterator final : public Object, public Iterator {
public:
    explicit PipeIterator(Ref<Pipe> p)
        : pipe(std::move(p)) {
        markHoldsValues();
    }
    const Ref<Pipe> pipe;
    Value currentValue;

    // The value last pulled, which may hold the iterator; the pipe holds no language value
    // the collector walks.
    void visitHeld(HeldVisitor& v) const override {
        if (Object* o = currentValue.heapObject()) v.visit(o);
    }
    void dropHeld() override { Value gone = std::move(currentValue); }

    bool getNext() override;
    Value current() override { return currentValue; }
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "PipeIterator"; }
};

// "Pipe.NewPipe: capacity must be >= 0" for a negative capacity.
Ref<Pipe> newPipe(int32_t capacity, PipeMode mode = PipeMode::Plain);

// The stop token of the run on the calling thread: what every pipe wait of a run listens to.
std::stop_token runStopToken();

} // namespace orvek
