// The count of heap values made and freed since the process started, for the memory statistics that
// benchmarks report. Each thread counts into one of a few shards, so threads that allocate at
// the same time do not contend for one cache line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orvek {

struct alignas(64) HeapCountShard {
    std::atomic<uint64_t> made {0};
    std::atomic<uint64_t> freed {0};
};

inline constexpr size_t kHeapCountShards = 16;
inline HeapCountShard gHeapCountShards[kHeapCountShards];
inline thread_local HeapCountShard* tHeapCountShard = nullptr;

// The shard of a thread that has none yet; threads take the shards in turn.
HeapCountShard* pickHeapCountShard() noexcept;

inline void noteHeapValueMade() noexcept {
    HeapCountShard* s = tHeapCountShard;
    if (!s) s = tHeapCountShard = pickHeapCountShard();
    s->made.fetch_add(1, std::memory_order_relaxed);
}

inline void noteHeapValueFreed() noexcept {
    HeapCountShard* s = tHeapCountShard;
    if (!s) s = tHeapCountShard = pickHeapCountShard();
    s->freed.fetch_add(1, std::memory_order_relaxed);
}

// Every value counted so far, by every thread.
uint64_t heapValuesMade() noexcept;
// The values made and not yet freed; exact only while no other thread makes or frees any.
uint64_t heapValuesLive() noexcept;

} // namespace orvek
