// Reclaims the containers that only a reference cycle keeps alive: candidate roots gathered by
// the count's decrements, trial deletion over the subgraph they reach, and the collection of
// what nothing outside that subgraph refers to.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvek {

class Object;

// Drops a candidate that is being deleted (Object's deletion, while its mark is set).
void forgetCycleCandidate(const Object* o) noexcept;

struct CycleStats {
    // Collections completed since the process started, and the full ones among them.
    uint64_t collections = 0;
    uint64_t fullCollections = 0;
    // Containers freed by them.
    uint64_t freed = 0;
    // Candidate roots waiting now: young ones for the next collection, old ones for the next
    // full one.
    uint64_t waiting = 0;
    uint64_t waitingOld = 0;
};

// Collections are generational: a container that survived one is old, and a minor collection
// examines only the young candidates, walking no further than an old container; a full one
// examines every candidate.
class CycleCollector {
public:
    // Young candidates that make the running thread collect at its next check point. The
    // garbage they stand for waits until then, so this bounds what cycles add to the peak: a
    // few thousand containers, a megabyte or two of records.
    static constexpr uint64_t kTrigger = 4000;
    // The bytes allocated, by all threads together, that make a collection due as well: a few
    // cycles that hold large lists or texts wait no longer than this much allocation.
    static constexpr uint64_t kTriggerBytes = uint64_t {8} << 20;
    // The bytes allocated since the last full collection that make the next one full: at least
    // this, and at least kFullBytesPerLive for each container the last full one found
    // reachable, so that its walk costs no more than the allocation it paces.
    static constexpr uint64_t kFullTriggerBytes = 4 * kTriggerBytes;
    static constexpr uint64_t kFullBytesPerLive = 1024;

    // A full collection now, when it can stop every other thread that runs language code (no
    // service thread lives and no other thread is inside a run); answers how many containers
    // it freed, or -1 when it had to leave the candidates for later. The caller must hold a
    // counted reference to every object it still uses: only counted references keep a cycle.
    static int64_t collect();
    // The same for a minor collection, the one a check point runs until a full one is due.
    static int64_t collectYoung();
    // The run loop's check point, after a request of noteCycleCandidate.
    static void collectAtCheckPoint() noexcept;
    // A word is about to make a fresh store of `bytes`, holding what a collection needs of it
    // (store_room.h): when these bytes make a collection due, it runs now, as at a check point.
    static void collectBeforeStore(uint64_t bytes) noexcept;
    // A store was just refused for memory (store_room.h): a full collection, unless one that
    // began since the refusal has ended meanwhile, waiting up to kStoreStopLimit for the
    // others to stop. Answers whether a collection ended since the refusal, so that the store
    // is worth asking for once more. The same condition as collect's holds for the caller.
    static bool collectForStore() noexcept;
    // How long a collection for a refused store waits for the others to stop: far longer than
    // a paced one, since the program otherwise ends with out of memory, and a member that is
    // not at a check point by then waits for something the refused thread holds.
    static constexpr std::chrono::milliseconds kStoreStopLimit {1000};
    static CycleStats stats() noexcept;

    // The outermost run of a thread begins and ends (RunActivation): a run does not begin while
    // a collection is in progress, and a collection does not begin while another thread runs.
    static void enterRun() noexcept;
    static void leaveRun() noexcept;
};

} // namespace orvek
