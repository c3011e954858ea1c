// The shared totals of the allocation debt, and the request for a collection once it is due.
#include "kernel/alloc_debt.h"

#include "kernel/cycle_collector.h"
#include "kernel/task.h"

#include <atomic>

namespace orvek::alloc_debt {

namespace {

// The totals are relaxed and approximate: a step told while a collection ends may land on
// either side of it, which moves the next collection by at most a step.
std::atomic<uint64_t> gSince {0};
std::atomic<uint64_t> gSinceFull {0};
// The total at which the next request goes out: kTriggerBytes past the last request, so that a
// thread whose check point is slow to come does not ask at every step meanwhile (unpaid brings
// it nearer).
std::atomic<uint64_t> gNext {CycleCollector::kTriggerBytes};

// The room the thread was last given, from which tRoom counts down.
constinit thread_local int64_t tGiven = 0;

} // namespace

void tell() noexcept {
    const auto spent = static_cast<uint64_t>(tGiven - tRoom);
    tGiven = tRoom = kStep;
    gSinceFull.fetch_add(spent, std::memory_order_relaxed);
    const uint64_t since = gSince.fetch_add(spent, std::memory_order_relaxed) + spent;
    uint64_t next = gNext.load(std::memory_order_relaxed);
    if (since < next) return;
    Task* t = threadRunTask();
    if (!t) return;
    if (gNext.compare_exchange_strong(
            next, since + CycleCollector::kTriggerBytes, std::memory_order_relaxed))
        t->forceCell().requestCollect();
}

bool due() noexcept {
    return gSince.load(std::memory_order_relaxed) >= CycleCollector::kTriggerBytes;
}

uint64_t since() noexcept {
    return gSince.load(std::memory_order_relaxed);
}

uint64_t sinceFull() noexcept {
    return gSinceFull.load(std::memory_order_relaxed);
}

void paid(bool full) noexcept {
    gSince.store(0, std::memory_order_relaxed);
    gNext.store(CycleCollector::kTriggerBytes, std::memory_order_relaxed);
    if (full) gSinceFull.store(0, std::memory_order_relaxed);
}

void unpaid() noexcept {
    gNext.store(gSince.load(std::memory_order_relaxed) + CycleCollector::kTriggerBytes,
        std::memory_order_relaxed);
}

} // namespace orvek::alloc_debt
