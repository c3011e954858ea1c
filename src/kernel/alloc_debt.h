// The bytes the threads allocate, which pace the cycle collector beside its count of candidate
// roots: a few garbage cycles can hold large lists, texts or maps, and a count of containers
// alone would let them pile up. Every allocation through the global operator new (counted_new.cpp)
// counts on its thread, a subtraction from a thread-local room; a thread tells the shared total
// once per step, and asks its run for a collection once the debt is due. The debt is one for all
// threads: garbage that eight pips make grows eight times as fast as one pip's, and waits for
// the same collection.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvek::alloc_debt {

// What a thread allocates between two tellings of the shared total.
inline constexpr int64_t kStep = 256 * 1024;

// The bytes the calling thread may still allocate before it tells; below zero once it must.
inline constinit thread_local int64_t tRoom = 0;

// Adds the step the calling thread spent to the shared totals; once the bytes all threads
// allocated since the last collection reach the debt's limit, asks the thread's run for a
// collection at its next check point (a thread outside every run leaves the asking to one inside).
void tell() noexcept;

inline void note(size_t n) noexcept {
    tRoom -= static_cast<int64_t>(n);
    if (tRoom < 0) [[unlikely]]
        tell();
}

// Whether the bytes all threads allocated since the last collection reached the collector's
// kTriggerBytes.
bool due() noexcept;
// The bytes allocated since the last collection, and since the last full one.
uint64_t since() noexcept;
uint64_t sinceFull() noexcept;
// A collection ended, or one was due and no candidate waited: the debt starts again, and so
// does the count towards the next full collection after a full one. Called by the one thread
// that collects.
void paid(bool full) noexcept;
// A collection could not stop the others: it is asked for again once kTriggerBytes more were
// allocated, counted from now rather than from the request, so that threads slow to stop are
// not asked at once again.
void unpaid() noexcept;

} // namespace orvek::alloc_debt
