// A collection that runs out of memory partway: the candidates stay candidates, the collector
// lets go of what it held, and the next collection with memory to spare frees the cycles.
#include "kernel/cycle_collector.h"
#include "kernel/tests/counted_cell.h"
#include "kernel/value.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace orvek {
namespace {

// The allocations of this thread left before the next one fails; negative while none is to
// fail. The program's allocation functions are replaced below, so a case can make memory run
// out anywhere inside a collection.
thread_local long tAllocationsLeft = -1;

[[gnu::noinline]] void* allocate(std::size_t n) {
    if (tAllocationsLeft == 0) throw std::bad_alloc();
    if (tAllocationsLeft > 0) tAllocationsLeft--;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

using Cell = test_support::CountedCell;

constexpr int kPairs = 40;

// Pairs of cells holding each other, which only the collector can free; the case's references
// are dropped, so each cell is noted as a candidate. The cells are handed back uncounted.
std::vector<const Cell*> makePairs(int* freed) {
    std::vector<const Cell*> cells;
    for (int i = 0; i < kPairs; i++) {
        Ref<Cell> a = makeRef<Cell>(freed);
        Ref<Cell> b = makeRef<Cell>(freed);
        a->held = Value::of(b);
        b->held = Value::of(a);
        cells.push_back(a.get());
        cells.push_back(b.get());
    }
    return cells;
}

// Each attempt lets the collection make one allocation more before memory runs out, until one
// has all it needs: failing at the set's reservation, in the walk's table and stack, and in the
// list of garbage.
TEST(CycleCollector, RunningOutOfMemoryKeepsTheCandidatesForTheNextCollection) {
    // A first collection makes what every collection keeps (the gate's state), so that memory
    // runs out in the collection's own work below.
    ASSERT_GE(CycleCollector::collect(), 0);
    int freed = 0;
    const std::vector<const Cell*> cells = makePairs(&freed);
    const uint64_t waiting = CycleCollector::stats().waiting;
    ASSERT_GE(waiting, cells.size());
    int failures = 0;
    for (long allowed = 0;; allowed++) {
        SCOPED_TRACE(allowed);
        tAllocationsLeft = allowed;
        int64_t got = 0;
        try {
            got = CycleCollector::collect();
        } catch (const std::bad_alloc&) {
            got = -2;
        }
        tAllocationsLeft = -1;
        if (got != -2) {
            EXPECT_GE(got, static_cast<int64_t>(cells.size()));
            break;
        }
        failures++;
        EXPECT_EQ(freed, 0);
        EXPECT_EQ(CycleCollector::stats().waiting, waiting);
        for (const Cell* c : cells) {
            EXPECT_EQ(c->refCount(), 1);
            EXPECT_TRUE(c->isBuffered());
        }
        if (HasFailure()) break;
    }
    EXPECT_GT(failures, 2);
    EXPECT_EQ(freed, static_cast<int>(cells.size()));
}

// A collection whose request to stop the others runs out of memory (the first one of a thread
// makes that thread's slot) throws, and lets the others go on: the next collection stops them.
TEST(CycleCollector, AStopThatRunsOutOfMemoryLeavesNoThreadStopped) {
    ASSERT_GE(CycleCollector::collect(), 0);
    bool threw = false;
    std::thread fresh([&threw] {
        tAllocationsLeft = 0;
        try {
            CycleCollector::collect();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        tAllocationsLeft = -1;
    });
    fresh.join();
    EXPECT_TRUE(threw);
    EXPECT_GE(CycleCollector::collect(), 0);
}

} // namespace
} // namespace orvek

void* operator new(std::size_t n) {
    return orvek::allocate(n);
}
void* operator new[](std::size_t n) {
    return orvek::allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
// The nothrow forms come from the same heap, so that whatever any of them hands out is given
// back by the deletes above (the library's temporary buffers use them).
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
