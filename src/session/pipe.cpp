// Pipes: the queue, closing, the clocks of ticker and timer pipes and their forwarding thread,
// and iteration.
#include "session/pipe.h"

#include "kernel/builtin_catalog.h"
#include "kernel/error.h"
#include "kernel/service_threads.h"
#include "kernel/task.h"
#include "text/date_time.h"

namespace orvek {

namespace {

// Without a task the token is an empty one, which can never ask for a stop, so a wait given it
// ends only by the queue itself or by a deadline.
std::stop_token taskStopToken(Task* task) {
    return task ? task->stopToken() : std::stop_token {};
}

} // namespace

std::stop_token runStopToken() {
    return taskStopToken(threadRunTask());
}

Ref<Pipe> newPipe(int32_t capacity, PipeMode mode) {
    if (capacity < 0) raise("Pipe.NewPipe: capacity must be >= 0");
    return makeRef<Pipe>(capacity, mode);
}

Pipe::Pipe(int32_t capacity, PipeMode mode)
    : queue_(std::make_shared<ValueQueue>(capacity))
    , mode_(mode) { }

Pipe::~Pipe() {
    // The stop must be asked for before the wait: the thread may be parked on the clock or in a
    // push to a full queue, and both listen to this token.
    forwarder_.requestStop();
    forwarder_.wait();
}

Type* Pipe::orvekType() const {
    return builtinType(BuiltinType::Pipe);
}

namespace {

// True once queued, false when the wait ended otherwise; a closed pipe faults.
bool pushOutcome(QueueStatus s) {
    // Any other status, such as Cancelled, comes back as false without a fault.
    if (s == QueueStatus::Closed) raise("Pipe.Push: pipe is closed");
    return s == QueueStatus::Ok;
}

constexpr auto kNoDeadline = ValueQueue::Clock::time_point::max();

// The stop token of a run's task, made only when a wait needs it.
auto tokenOf(Task* task) {
    return [task] { return taskStopToken(task); };
}

} // namespace

bool Pipe::push(Value v, std::stop_token st) {
    // The value is moved from only when this answers true, so it is still whole for the queue
    // below.
    if (toReceiver(v)) return true;
    return pushOutcome(queue_->push(std::move(v), std::move(st)));
}

bool Pipe::pushInRun(Value v, Task* task) {
    if (toReceiver(v)) return true;
    return pushOutcome(queue_->pushWith(v, kNoDeadline, tokenOf(task)));
}

QueueStatus Pipe::post(Value v, std::stop_token st) {
    if (toReceiver(v)) return QueueStatus::Ok;
    // Relaxed order is enough, because the only question is whether this very thread was the last
    // to store its id. For example, a consumer posting to its own pipe of capacity 2 with two
    // values queued makes it three, where any other thread would wait.
    if (cap() == 0 || puller_.load(std::memory_order_relaxed) != std::this_thread::get_id())
        return queue_->push(std::move(v), std::move(st));
    return queue_->pushPastCapacity(std::move(v));
}

QueueStatus Pipe::postPastCapacity(Value v) {
    if (toReceiver(v)) return QueueStatus::Ok;
    return queue_->pushPastCapacity(std::move(v));
}

void Pipe::notePuller() noexcept {
    const std::thread::id self = std::this_thread::get_id();
    // The load first spares a write to the shared cache line on each pull by the same consumer.
    if (puller_.load(std::memory_order_relaxed) != self)
        puller_.store(self, std::memory_order_relaxed);
}

QueueStatus Pipe::tryPush(Value& v, ValueQueue::Clock::duration wait) {
    if (toReceiver(v)) return QueueStatus::Ok;
    // A wait of zero or less becomes a deadline long past, so the push is tried without waiting.
    const auto deadline = wait > ValueQueue::Clock::duration::zero()
        ? ValueQueue::Clock::now() + wait
        : ValueQueue::Clock::time_point::min();
    const QueueStatus s = queue_->pushWith(v, deadline, [] { return std::stop_token {}; });
    return s == QueueStatus::TimedOut ? QueueStatus::WouldBlock : s;
}

QueueStatus Pipe::pull(Value& out, std::stop_token st) {
    notePuller();
    return queue_->pop(out, std::move(st));
}

QueueStatus Pipe::pullInRun(Value& out, Task* task) {
    notePuller();
    return queue_->popWith(out, kNoDeadline, tokenOf(task));
}

int32_t Pipe::len() const {
    // A hand-off holds no value: the one on offer belongs to the pusher until taken.
    return cap() == 0 ? 0 : queue_->len();
}

void Pipe::close() {
    if (mode_ != PipeMode::Plain) raise("pipe::close: cannot close ticker/timer pipe");
    if (keptOpen_) raise("pipe::close: cannot close event loop pipe");
    bool open = false;
    // Only the first closer gets beyond this exchange, so the queue is closed and the receiver
    // told once.
    if (!closed_.compare_exchange_strong(open, true, std::memory_order_acq_rel)) return;
    queue_->close();
    // A racing push takes the receiver with the same kind of exchange, so one side gets the
    // pointer and the other sees null.
    if (PipeReceiver* r = receiver_.exchange(nullptr, std::memory_order_acq_rel)) r->closed();
}

void Pipe::requireMode(PipeMode m, std::string_view word) const {
    if (mode_ != m) raisef("%s: incompatible Pipe mode", word);
}

SteadyTimer& Pipe::clockLocked(std::string_view word) {
    if (clock_) return *clock_;
    auto clock = std::make_shared<SteadyTimer>();
    Outcome<ServiceThread> t
        = spawnServiceThread(mode_ == PipeMode::Ticker ? "ticker pipe" : "timer pipe",
            [queue = queue_, clock](std::stop_token st) {
                // A firing that finds no memory for its moment is pushed late rather than lost:
                // a timer's reader waits for it.
                QueueStatus pushed = QueueStatus::Ok;
                // While the queue is full the thread stays in the push and does not go back to the
                // clock. A push that ends Closed or Cancelled ends the loop.
                while (pushed == QueueStatus::Ok && clock->wait(st) == QueueStatus::Ok) {
                    if (!retryOutOfMemory(
                            st, [&] { pushed = queue->push(newDateTimeValue(dateTimeNow()), st); }))
                        return;
                }
            });
    if (!t) raisef("%s: %w", word, t.error());
    // Both members are set only once the thread runs, so after a failed start a later call finds
    // no clock and tries again.
    forwarder_ = std::move(t).value();
    clock_ = std::move(clock);
    return *clock_;
}

void Pipe::tickerStart(int64_t nanos, std::string_view word) {
    requireMode(PipeMode::Ticker, word);
    if (nanos <= 0) raisef("%s: ticker interval must be positive", word);
    std::lock_guard lock(clockMu_);
    clockLocked(word).armEvery(std::chrono::nanoseconds(nanos));
}

void Pipe::tickerStop(std::string_view word) {
    requireMode(PipeMode::Ticker, word);
    std::lock_guard lock(clockMu_);
    // Without a clock nothing was ever started. Ticks already queued stay there to be pulled.
    if (clock_) clock_->stop();
}

void Pipe::timerAfter(int64_t nanos, std::string_view word) {
    requireMode(PipeMode::Timer, word);
    std::lock_guard lock(clockMu_);
    clockLocked(word).armAfter(std::chrono::nanoseconds(nanos));
}

bool Pipe::timerWhen(const DateTimeData& when, std::string_view word, std::stop_token st) {
    requireMode(PipeMode::Timer, word);
    const DateTimeData now = dateTimeNow();
    const int64_t left = subDateTimes(when, now);
    // A moment 2 seconds ahead leaves 2000000000 and arms the clock; one equal to now leaves 0 and
    // is pushed below.
    if (left > 0) {
        std::lock_guard lock(clockMu_);
        clockLocked(word).armAfter(std::chrono::nanoseconds(left));
        return true;
    }
    {
        // An earlier arming is stopped so that it does not fire as well. The lock ends with this
        // block because the push may wait for room, and other threads' clock calls must not wait
        // with it.
        std::lock_guard lock(clockMu_);
        if (clock_) clock_->stop();
    }
    return push(newDateTimeValue(now), std::move(st));
}

Value Pipe::getIter() {
    return Value::of(makeRef<PipeIterator>(Ref<Pipe>(this)));
}

bool PipeIterator::getNext() {
    // Closed and Cancelled both end the walk, so a caller cannot tell a drained pipe from a broken
    // run by this answer.
    return pipe->pullInRun(currentValue, threadRunTask()) == QueueStatus::Ok;
}

} // namespace orvek
