// When to collect and how much: a minor collection examines the young candidates only, a full
// one every candidate. The collector stops the others through CollectorGate, giving it the help
// the stopped members run.
#include "kernel/cycle_collector.h"

#include "kernel/alloc_debt.h"
#include "kernel/collection_work.h"
#include "kernel/collector_gate.h"
#include "kernel/force_cell.h"
#include "kernel/task.h"

#include <algorithm>
#include <new>

namespace orvek {

namespace {

std::atomic<uint64_t> gCollections {0};
std::atomic<uint64_t> gFullCollections {0};
std::atomic<uint64_t> gFreed {0};
// One collection at a time, from stopping the others to the last container freed.
std::mutex gCollectMu;
// What the last full collection found reachable, and the containers that became old since;
// guarded by gCollectMu.
uint64_t gLiveAtFull = 0;
uint64_t gOldSinceFull = 0;
// The full collections begun, and the number of the last one that ended: a thread refused a
// store reads the first before it waits for its turn, and needs no collection of its own when
// the second passed it meanwhile. Changed under gCollectMu.
std::atomic<uint64_t> gFullBegun {0};
std::atomic<uint64_t> gFullEnded {0};

// A full collection is due once the containers that became old since the last one reach a
// quarter of what it found reachable: its cost, in proportion to what the program holds, is
// then spread over as many minor ones as that grew by, and a cycle through old containers
// waits no longer than that. It is due as well once the program allocated enough since: old
// garbage that holds large data is then freed after so much allocation, not so many containers.
bool fullDue(uint64_t ahead) noexcept {
    return gOldSinceFull >= std::max<uint64_t>(gLiveAtFull / 4, CycleCollector::kTrigger)
        || alloc_debt::sinceFull() + ahead >= std::max(
               CycleCollector::kFullTriggerBytes, gLiveAtFull * CycleCollector::kFullBytesPerLive);
}

// The collection itself, by the thread that holds gCollectMu.
int64_t collectHolding(
    bool minor, std::chrono::milliseconds stopLimit = CollectorGate::kStopLimit) {
    if (inCollection()) return -1;
    // A full collection finds about what the last one did and what became old since.
    const auto work = std::make_shared<Work>(minor, minor ? 0 : gLiveAtFull + gOldSinceFull);
    const uint64_t number = minor ? 0 : gFullBegun.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!CollectorGate::stopAll({helpWithPostedWork, postedWorkEnded}, stopLimit)) {
        alloc_debt::unpaid();
        return -1;
    }
    {
        struct Resume {
            ~Resume() { CollectorGate::resumeAll(); }
        } resume;
        AllBuffersLock lock;
        // Should memory run out before the walk is done, the buffers are still as they were,
        // marks and all, for a later collection, and the collector's holds are given back: a
        // root that this frees leaves its buffer as any deleted candidate does. Nothing joined
        // the buffers meanwhile, since the other threads wait for their locks.
        struct GiveBack {
            ~GiveBack() {
                if (!done) work.giveBack();
            }
            Work& work;
            bool done = false;
        } giveBack {*work};
        candidate_count::setStepForBuffersInUse();
        postWork(work);
        work->help();
        if (!work->finish()) {
            withdrawWork();
            throw std::bad_alloc();
        }
        giveBack.done = true;
        candidate_count::restart();
    }
    const uint64_t freed = work->free();
    withdrawWork();
    if (minor) {
        gOldSinceFull += work->promoted();
    } else {
        gLiveAtFull = work->live();
        gOldSinceFull = 0;
        gFullCollections.fetch_add(1, std::memory_order_relaxed);
        gFullEnded.store(number, std::memory_order_relaxed);
    }
    alloc_debt::paid(!minor);
    gFreed.fetch_add(freed, std::memory_order_relaxed);
    gCollections.fetch_add(1, std::memory_order_relaxed);
    if (candidate_count::dueAgain()) {
        if (Task* t = threadRunTask()) t->forceCell().requestCollect();
    }
    return static_cast<int64_t>(freed);
}

// Threads that make garbage faster than one collector frees it would otherwise lose their
// requests while a collection is under way and let the candidates pile up: a thread asked at
// its check point, or about to make a store of `ahead` bytes, waits for that collection, as a
// stopped member, and then collects only if enough candidates wait still, or enough bytes were
// allocated since (counting `ahead`). A garbage cycle has a member among the candidates, so
// when none waits the allocation debt is forgiven.
void collectIfDue(uint64_t ahead) noexcept {
    try {
        if (inCollection()) return;
        std::unique_lock turn(gCollectMu, std::defer_lock);
        {
            StoppedWait wait;
            turn.lock();
        }
        if (candidate_count::waiting() < candidate_count::step()) {
            if (alloc_debt::since() + ahead < CycleCollector::kTriggerBytes) return;
            if (!candidate_count::anyWaiting()) {
                alloc_debt::paid(false);
                return;
            }
        }
        collectHolding(!fullDue(ahead));
    } catch (...) {
        // Out of memory for the subgraph: the candidates wait for the next collection.
    }
}

int64_t collectOnce(bool minor) {
    std::unique_lock once(gCollectMu, std::try_to_lock);
    if (!once) return -1;
    return collectHolding(minor);
}

} // namespace

int64_t CycleCollector::collect() {
    return collectOnce(false);
}

int64_t CycleCollector::collectYoung() {
    return collectOnce(true);
}

void CycleCollector::collectAtCheckPoint() noexcept {
    collectIfDue(0);
}

// A store whose bytes make a collection due is made after it, not before: what the garbage
// gives back then serves the store, as it would have had the garbage gone when it was dropped,
// instead of more memory.
void CycleCollector::collectBeforeStore(uint64_t bytes) noexcept {
    if (bytes < alloc_debt::kStep || alloc_debt::since() + bytes < kTriggerBytes) return;
    if (CollectorGate::inStoppedWait()) return;
    collectIfDue(bytes);
}

// The refused thread waits for its turn as a stopped member, as a check point's request does: a
// collection under way, perhaps for another refused thread, need not wait for it.
bool CycleCollector::collectForStore() noexcept {
    try {
        if (inCollection() || CollectorGate::inStoppedWait()) return false;
        const uint64_t begun = gFullBegun.load(std::memory_order_relaxed);
        std::unique_lock turn(gCollectMu, std::defer_lock);
        {
            StoppedWait wait;
            turn.lock();
        }
        if (gFullEnded.load(std::memory_order_relaxed) > begun) return true;
        return collectHolding(false, kStoreStopLimit) >= 0;
    } catch (...) {
        // Out of memory for the subgraph too: the refusal stands.
        return false;
    }
}

CycleStats CycleCollector::stats() noexcept {
    CycleStats s;
    s.collections = gCollections.load(std::memory_order_relaxed);
    s.fullCollections = gFullCollections.load(std::memory_order_relaxed);
    s.freed = gFreed.load(std::memory_order_relaxed);
    const bool mine = inCollection();
    for (size_t i = 0; i < kBuffers; i++) {
        CandidateBuffer& b = candidateBuffer(i);
        std::unique_lock lock(b.mu, std::defer_lock);
        if (!mine) lock.lock();
        s.waiting += b.young.size();
        s.waitingOld += b.old.size();
    }
    return s;
}

// A check point holds no object it has not counted, which is what a collection needs of the
// thread that runs it and of every thread it stops.
uint32_t ForceCell::takeCollectorRequests(uint32_t w) noexcept {
    if (w & kPark) {
        word_.fetch_and(~kPark, std::memory_order_acq_rel);
        CollectorGate::stopAtCheckPoint();
    }
    if (w & kCollect) {
        word_.fetch_and(~kCollect, std::memory_order_acq_rel);
        CycleCollector::collectAtCheckPoint();
    }
    return word_.load(std::memory_order_acquire);
}

} // namespace orvek
