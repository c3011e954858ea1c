// The members' count, the stopped ones' count and the flag of a collection, kept apart by
// sequentially consistent operations: a thread counts itself and then reads the flag, the
// collector raises the flag and then reads the counts, so one of the two always sees the other.
#include "kernel/collector_gate.h"

#include "kernel/task.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace orvek {

namespace {

std::atomic<int32_t> gMembers {0};
std::atomic<int32_t> gStopped {0};
std::atomic<bool> gCollecting {false};
// Members neither waiting nor stopped when the collection under way raised its flag.
std::atomic<int32_t> gRunningAtStop {0};
// The help of the collection under way, set before its flag is raised.
std::atomic<void (*)() noexcept> gHelpWhileStopped {nullptr};
std::atomic<void (*)() noexcept> gHelpEnded {nullptr};

// The collector waits on `changed` for the counts; stopped members wait on `ended`.
struct Signals {
    std::mutex mu;
    std::condition_variable changed;
    std::condition_variable ended;
};

Signals& signals() {
    static auto* s = new Signals();
    return *s;
}

// Where the collector asks a member to stop: the task whose run is innermost on its thread,
// whose check points read that task's forced-operation word.
struct Slot {
    std::mutex mu;
    Task* task = nullptr;
};

struct Registry {
    std::mutex mu;
    std::vector<Slot*> slots;
};

Registry& registry() {
    static auto* r = new Registry();
    return *r;
}

// The thread's slot, listed from its first run to the thread's end.
class SlotHolder {
public:
    Slot& slot() {
        if (!slot_) {
            auto s = std::make_unique<Slot>();
            Registry& r = registry();
            std::lock_guard lock(r.mu);
            r.slots.push_back(s.get());
            slot_ = s.release();
        }
        return *slot_;
    }
    ~SlotHolder() {
        if (!slot_) return;
        Registry& r = registry();
        {
            std::lock_guard lock(r.mu);
            std::erase(r.slots, slot_);
        }
        delete slot_;
    }

private:
    Slot* slot_ = nullptr;
};

thread_local SlotHolder tSlot;
constinit thread_local uint32_t tRunDepth = 0;
constinit thread_local bool tServiceMember = false;
constinit thread_local uint32_t tWaitDepth = 0;
// Set on the thread that holds the others stopped: its own runs and waits go on.
constinit thread_local bool tCollector = false;

void poke() {
    Signals& s = signals();
    { std::lock_guard lock(s.mu); }
    s.changed.notify_all();
}

void waitForEnd() {
    Signals& s = signals();
    std::unique_lock lock(s.mu);
    s.ended.wait(lock, [] { return !gCollecting.load(std::memory_order_seq_cst); });
}

// Counts the thread in, once no collection is under way.
void join() {
    for (;;) {
        gMembers.fetch_add(1, std::memory_order_seq_cst);
        if (tCollector || !gCollecting.load(std::memory_order_seq_cst)) return;
        gMembers.fetch_sub(1, std::memory_order_seq_cst);
        poke();
        waitForEnd();
    }
}

void part() {
    gMembers.fetch_sub(1, std::memory_order_seq_cst);
    if (gCollecting.load(std::memory_order_seq_cst)) poke();
}

void setSlotTask(Task* task) {
    Slot& s = tSlot.slot();
    std::lock_guard lock(s.mu);
    s.task = task;
}

// Sets the stop request on every other member's innermost task.
void askToStop() {
    const Slot* mine = &tSlot.slot();
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    for (Slot* s : r.slots) {
        if (s == mine) continue;
        std::lock_guard slotLock(s->mu);
        if (s->task) s->task->forceCell().requestPark();
    }
}

} // namespace

StoppedWait::StoppedWait() noexcept {
    if (tCollector || !CollectorGate::isMember()) return;
    counted_ = true;
    if (tWaitDepth++ > 0) return;
    gStopped.fetch_add(1, std::memory_order_seq_cst);
    if (gCollecting.load(std::memory_order_seq_cst)) poke();
}

// The thread leaves the stopped ones and then looks: a collection it sees may have counted it
// stopped, so it counts itself back and waits for that collection to end.
StoppedWait::~StoppedWait() {
    if (!counted_ || --tWaitDepth > 0) return;
    for (;;) {
        gStopped.fetch_sub(1, std::memory_order_seq_cst);
        if (!gCollecting.load(std::memory_order_seq_cst)) return;
        gStopped.fetch_add(1, std::memory_order_seq_cst);
        poke();
        waitForEnd();
    }
}

bool CollectorGate::isMember() noexcept {
    return tServiceMember || tRunDepth > 0;
}

bool CollectorGate::inStoppedWait() noexcept {
    return tWaitDepth > 0;
}

void CollectorGate::enterServiceThread() noexcept {
    tServiceMember = true;
    join();
}

void CollectorGate::leaveServiceThread() noexcept {
    tServiceMember = false;
    part();
}

void CollectorGate::prepareRun() {
    (void)tSlot.slot();
}

void CollectorGate::enterRun(Task* task) noexcept {
    const bool outermost = tRunDepth++ == 0;
    if (outermost && !tServiceMember) join();
    setSlotTask(task);
    if (!outermost && gCollecting.load(std::memory_order_seq_cst)) stopAtCheckPoint();
}

// The slot names the task of a run in progress only: a task scope opened around the outermost
// run (ThreadTaskScope) may name a task that is freed while the thread lives on.
void CollectorGate::leaveRun(Task* outer) noexcept {
    setSlotTask(tRunDepth > 1 ? outer : nullptr);
    if (--tRunDepth > 0) {
        if (gCollecting.load(std::memory_order_seq_cst)) stopAtCheckPoint();
        return;
    }
    if (!tServiceMember) part();
}

// Counted stopped, the member helps with the collection's work and then waits for its end.
void CollectorGate::stopAtCheckPoint() noexcept {
    if (tCollector || !gCollecting.load(std::memory_order_seq_cst)) return;
    StoppedWait stopped;
    if (!isMember()) return;
    if (auto help = gHelpWhileStopped.load(std::memory_order_acquire)) help();
}

bool CollectorGate::collecting() noexcept {
    return gCollecting.load(std::memory_order_seq_cst);
}

int32_t CollectorGate::runningAtStop() noexcept {
    return gRunningAtStop.load(std::memory_order_relaxed);
}

bool CollectorGate::stopAll(CollectorHelp help, std::chrono::milliseconds limit) {
    Signals& s = signals();
    {
        std::lock_guard lock(s.mu);
        if (gCollecting.load(std::memory_order_seq_cst)) return false;
        gHelpWhileStopped.store(help.whileStopped, std::memory_order_release);
        gHelpEnded.store(help.ended, std::memory_order_release);
        gCollecting.store(true, std::memory_order_seq_cst);
        gRunningAtStop.store(
            gMembers.load(std::memory_order_seq_cst) - gStopped.load(std::memory_order_seq_cst),
            std::memory_order_relaxed);
    }
    tCollector = true;
    // Whatever ends the wait without a stop, a time-out or a throw (no memory for this thread's
    // slot, say), lets the others go on: left raised, the flag would hold them for good.
    struct GiveUp {
        ~GiveUp() {
            if (armed) resumeAll();
        }
        bool armed = true;
    } giveUp;
    const int32_t mine = tServiceMember || tRunDepth > 0 ? 1 : 0;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        askToStop();
        std::unique_lock lock(s.mu);
        if (gStopped.load(std::memory_order_seq_cst)
            == gMembers.load(std::memory_order_seq_cst) - mine) {
            giveUp.armed = false;
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) break;
        // A member that switched to another task since it was asked is asked again.
        s.changed.wait_until(lock, std::min(until, now + std::chrono::milliseconds(1)));
    }
    return false;
}

void CollectorGate::resumeAll() noexcept {
    Signals& s = signals();
    {
        std::lock_guard lock(s.mu);
        gCollecting.store(false, std::memory_order_seq_cst);
    }
    tCollector = false;
    s.ended.notify_all();
    if (auto ended = gHelpEnded.load(std::memory_order_acquire)) ended();
}

} // namespace orvek
