// Noting and forgetting candidate roots, each under its buffer's lock.
#include "kernel/candidate_buffers.h"

#include "kernel/task.h"
#include "kernel/value.h"

#include <algorithm>

namespace orvek {

namespace {

// Never destroyed: objects are still deleted while the process exits.
union Buffers {
    constexpr Buffers()
        : all() { }
    ~Buffers() { }
    CandidateBuffer all[kBuffers];
};
constinit Buffers gBuffers;

constinit thread_local int tBuffer = -1;
constinit thread_local bool tInCollection = false;

int pickBuffer() noexcept {
    static std::atomic<size_t> next {0};
    return static_cast<int>(next.fetch_add(1, std::memory_order_relaxed) % kBuffers);
}

// The young candidates of every buffer, told in steps of kTellStep so that the threads do not
// all write one cache line; the count at which the next collection is asked for.
constexpr int32_t kTellStep = 64;
std::atomic<int64_t> gWaiting {0};
std::atomic<int64_t> gNextTrigger {CycleCollector::kTrigger};
// Threads that make cycles together thus ask for one collection per kTrigger candidates of
// their own, not one per kTrigger between them all, since each collection stops all of them.
std::atomic<int64_t> gTriggerStep {CycleCollector::kTrigger};

// A buffer's lock, except on the thread of a collection, which holds them all.
class BufferLock {
public:
    explicit BufferLock(CandidateBuffer& b)
        : lock_(b.mu, std::defer_lock) {
        if (!tInCollection) lock_.lock();
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// Adds the buffer's untold change to the count under the buffer's lock; true when the count
// reached the trigger, which then moves a trigger step further.
bool tell(CandidateBuffer& b) noexcept {
    const int64_t waiting = gWaiting.fetch_add(b.untold, std::memory_order_relaxed) + b.untold;
    b.untold = 0;
    int64_t next = gNextTrigger.load(std::memory_order_relaxed);
    return waiting >= next
        && gNextTrigger.compare_exchange_strong(next,
            waiting + gTriggerStep.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

bool forgetIn(CandidateBuffer& b, const Object* o) noexcept {
    BufferLock lock(b);
    if (b.young.erase(o)) {
        if (--b.untold <= -kTellStep) tell(b);
    } else if (!b.old.erase(o)) {
        return false;
    }
    b.sizeChanged();
    return true;
}

} // namespace

CandidateBuffer& candidateBuffer(size_t i) noexcept {
    return gBuffers.all[i];
}

int threadBuffer() noexcept {
    return tBuffer;
}

bool inCollection() noexcept {
    return tInCollection;
}

AllBuffersLock::AllBuffersLock() {
    for (size_t i = 0; i < kBuffers; i++)
        gBuffers.all[i].mu.lock();
    tInCollection = true;
}

AllBuffersLock::~AllBuffersLock() {
    tInCollection = false;
    for (size_t i = kBuffers; i-- > 0;)
        gBuffers.all[i].mu.unlock();
}

// The mark is set under the buffer's lock, so that no object becomes a candidate while a
// collection holds the buffers (the trial deletion takes every marked object for a held one).
// A container that holds nothing now lies on no cycle and is not taken: before it can be on
// a garbage cycle it must take a value, by code that holds a reference to it, and the cycle
// becomes garbage only when the last reference from outside goes, which then notes a member.
void noteCycleCandidate(const Object* o) noexcept {
    if (o->isBuffered() || o->holdsNothing()) return;
    if (tBuffer < 0) tBuffer = pickBuffer();
    CandidateBuffer& b = gBuffers.all[tBuffer];
    bool ask = false;
    {
        BufferLock lock(b);
        if (!o->markBuffered()) return;
        const bool old = o->isOld();
        try {
            (old ? b.old : b.young).emplace(o);
        } catch (...) {
            // Without memory the candidate is simply not kept: a cycle through it stays.
            o->clearBuffered();
            return;
        }
        b.sizeChanged();
        if (!old && ++b.untold >= kTellStep) ask = tell(b) && !tInCollection;
    }
    if (ask) {
        if (Task* t = threadRunTask()) t->forceCell().requestCollect();
    }
}

// A candidate is noted before the reference that made it one goes, so it sits in its buffer
// before its count can reach 0 and stays there until it is deleted or collected: a buffer found
// empty, or without it, never gets it afterwards. Most candidates die on the thread that noted
// them, whose buffer is looked in first.
// The mark goes too: a deletion the release queue put off passes here again.
void forgetCycleCandidate(const Object* o) noexcept {
    o->clearBuffered();
    if (tBuffer >= 0 && forgetIn(gBuffers.all[tBuffer], o)) return;
    for (size_t i = 0; i < kBuffers; i++) {
        CandidateBuffer& b = gBuffers.all[i];
        if (static_cast<int>(i) == tBuffer || b.size.load(std::memory_order_relaxed) == 0) continue;
        if (forgetIn(b, o)) return;
    }
}

namespace candidate_count {

int64_t waiting() noexcept {
    return gWaiting.load(std::memory_order_relaxed);
}

bool anyWaiting() noexcept {
    for (const CandidateBuffer& b : gBuffers.all) {
        if (b.size.load(std::memory_order_relaxed) != 0) return true;
    }
    return false;
}

int64_t step() noexcept {
    return gTriggerStep.load(std::memory_order_relaxed);
}

// Called holding every buffer.
void setStepForBuffersInUse() noexcept {
    int64_t busy = 0;
    for (size_t i = 0; i < kBuffers; i++)
        busy += gBuffers.all[i].young.size() == 0 ? 0 : 1;
    gTriggerStep.store(static_cast<int64_t>(CycleCollector::kTrigger) * std::max<int64_t>(busy, 1),
        std::memory_order_relaxed);
}

void restart() noexcept {
    gWaiting.store(0, std::memory_order_relaxed);
    gNextTrigger.store(step(), std::memory_order_relaxed);
}

// Threads that crossed the trigger while a collection ran could not start another.
bool dueAgain() noexcept {
    const int64_t s = step();
    if (waiting() < s) return false;
    gNextTrigger.store(waiting() + s, std::memory_order_relaxed);
    return true;
}

} // namespace candidate_count

} // namespace orvek
