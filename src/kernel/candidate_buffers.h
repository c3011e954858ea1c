// The candidate roots of the cycle collector: the buffers the threads note them in, and the
// count of young ones that asks for a collection.
#pragma once

#include "kernel/address_table.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace orvek {

struct Candidate {
    const Object* key = nullptr;
};

// The candidates noted by the threads that took this buffer, each buffer under its own lock:
// threads in turn take the buffers as they take the heap count's shards, so busy threads
// contend for none of it. A buffer outlives its threads, so the candidates of a thread that
// ended wait for the next collection like any other. A candidate deleted before a collection
// leaves its buffer at once. Young candidates wait for the next collection; old ones (those
// that survived a collection, and the roots a minor collection could not examine whole) for
// the next full one.
struct alignas(64) CandidateBuffer {
    std::mutex mu;
    AddressTable<Candidate> young;
    AddressTable<Candidate> old;
    // The size of both tables, also read without the lock: the buffers a deleted candidate is
    // looked for in are the ones not empty.
    std::atomic<size_t> size {0};
    // Young candidates added (or, when negative, removed) since the buffer last told the count.
    int32_t untold = 0;

    void sizeChanged() noexcept {
        size.store(young.size() + old.size(), std::memory_order_relaxed);
    }
};

// A collection holds every buffer's lock at once, beside a few of its own: sixteen keeps that
// well inside what lock checkers track for one thread, and threads share buffers in turn.
constexpr size_t kBuffers = 16;

CandidateBuffer& candidateBuffer(size_t i) noexcept;
// The buffer of the calling thread, or -1 before it noted a candidate.
int threadBuffer() noexcept;
// Whether the calling thread examines the candidates, holding every buffer's lock.
bool inCollection() noexcept;

// Every buffer's lock, taken in order by the thread of a collection, which meanwhile takes no
// buffer's lock again: a thread outside the members (a host's) that notes or drops a candidate
// waits, so nothing the collection looks at is freed under it.
class AllBuffersLock {
public:
    AllBuffersLock();
    ~AllBuffersLock();
    AllBuffersLock(const AllBuffersLock&) = delete;
    AllBuffersLock& operator=(const AllBuffersLock&) = delete;
};

// The young candidates of every buffer, and the count at which the next collection is asked
// for. Old candidates ask for none: full collections come by the policy of cycle_collector.cpp.
namespace candidate_count {
int64_t waiting() noexcept;
// Whether any candidate waits, young or old, in any buffer; read without the buffers' locks.
bool anyWaiting() noexcept;
// How many candidates the next collection waits for: kTrigger for each buffer that held some,
// set by a collection from the buffers it holds.
int64_t step() noexcept;
void setStepForBuffersInUse() noexcept;
// A collection emptied the young tables: the count starts again.
void restart() noexcept;
// Whether enough candidates wait again for another collection; moves the trigger if so.
bool dueAgain() noexcept;
} // namespace candidate_count

} // namespace orvek
