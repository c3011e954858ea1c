// The shards of the heap-value count and their sum.
#include "kernel/heap_stats.h"

namespace orvek {

// Deals threads their count shards in rotation and sums the shards on demand. With 16 shards, the
// seventeenth pick gets the first shard again, so shards can be shared.
HeapCountShard* pickHeapCountShard() noexcept {
    static std::atomic<size_t> next {0};
    return &gHeapCountShards[next.fetch_add(1, std::memory_order_relaxed) % kHeapCountShards];
}

uint64_t heapValuesMade() noexcept {
    uint64_t sum = 0;
    for (const HeapCountShard& s : gHeapCountShards)
        sum += s.made.load(std::memory_order_relaxed);
    return sum;
}

uint64_t heapValuesLive() noexcept {
    uint64_t made = 0;
    uint64_t freed = 0;
    // A value may be freed on another thread than made it, so only the totals can be subtracted.
    for (const HeapCountShard& s : gHeapCountShards) {
        freed += s.freed.load(std::memory_order_relaxed);
        made += s.made.load(std::memory_order_relaxed);
    }
    return made - freed;
}

} // namespace orvek
