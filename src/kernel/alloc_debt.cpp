// The shared totals of the allocation debt, and the request for a collection once it is due.
#include "kernel/alloc_debt.h"

#include "kernel/cycle_collector.h"
#include "kernel/task.h"

#include <algorithm>
#include <atomic>

namespace orvek::alloc_debt {

namespace {

// The totals are relaxed and approximate: a step told while a collection ends may land on
// either side of it, which moves the next collection by at most a step.
std::atomic<uint64_t> gSince {0};
std::atomic<uint64_t> gSinceFull {0};
// The limit of this round, and the total at which the next request goes out: the limit again
// past the last request, so that a thread whose check point is slow to come does not ask at
// every step meanwhile (unpaid brings it nearer).
std::atomic<uint64_t> gLimit {CycleCollector::kTriggerBytes};
std::atomic<uint64_t> gNext {CycleCollector::kTriggerBytes};
// Each collection starts a round; a thread counts itself among the round's allocating threads
// once, so that threads that allocate together ask for one collection per kTriggerBytes of
// their own, not one per kTriggerBytes between them all, since each collection stops them all.
std::atomic<uint64_t> gRound {1};
std::atomic<uint32_t> gThreads {0};

constinit thread_local uint64_t tRound = 0;
// The room the thread was last given, from which tRoom counts down.
constinit thread_local int64_t tGiven = 0;

} // namespace

void tell() noexcept {
    const auto spent = static_cast<uint64_t>(tGiven - tRoom);
    tGiven = tRoom = kStep;
    const uint64_t round = gRound.load(std::memory_order_relaxed);
    if (tRound != round) {
        tRound = round;
        gThreads.fetch_add(1, std::memory_order_relaxed);
    }
    gSinceFull.fetch_add(spent, std::memory_order_relaxed);
    const uint64_t since = gSince.fetch_add(spent, std::memory_order_relaxed) + spent;
    uint64_t next = gNext.load(std::memory_order_relaxed);
    if (since < next) return;
    Task* t = threadRunTask();
    if (!t) return;
    if (gNext.compare_exchange_strong(
            next, since + gLimit.load(std::memory_order_relaxed), std::memory_order_relaxed))
        t->forceCell().requestCollect();
}

bool due() noexcept {
    return gSince.load(std::memory_order_relaxed) >= gLimit.load(std::memory_order_relaxed);
}

uint64_t sinceFull() noexcept {
    return gSinceFull.load(std::memory_order_relaxed);
}

void paid(bool full) noexcept {
    const uint64_t threads = std::max<uint32_t>(gThreads.exchange(0, std::memory_order_relaxed), 1);
    const uint64_t limit = CycleCollector::kTriggerBytes * threads;
    gLimit.store(limit, std::memory_order_relaxed);
    gSince.store(0, std::memory_order_relaxed);
    gNext.store(limit, std::memory_order_relaxed);
    if (full) gSinceFull.store(0, std::memory_order_relaxed);
    gRound.fetch_add(1, std::memory_order_relaxed);
}

void unpaid() noexcept {
    gNext.store(gSince.load(std::memory_order_relaxed) + CycleCollector::kTriggerBytes,
        std::memory_order_relaxed);
}

} // namespace orvek::alloc_debt
