// Reclaims the containers that only a reference cycle keeps alive: candidate roots gathered by
// the count's decrements, trial deletion over the subgraph they reach, and the collection of
// what nothing outside that subgraph refers to.
#pragma once

#include <cstdint>

namespace orvek {

class Object;

// Drops a candidate that is being deleted (Object's deletion, while its mark is set).
void forgetCycleCandidate(const Object* o) noexcept;

struct CycleStats {
    // Collections completed since the process started.
    uint64_t collections = 0;
    // Containers freed by them.
    uint64_t freed = 0;
    // Candidate roots waiting now.
    uint64_t waiting = 0;
};

class CycleCollector {
public:
    // Candidates that make the running thread collect at its next check point. The garbage
    // they stand for waits until then, so this bounds what cycles add to the peak: a few
    // thousand containers, a megabyte or two of records.
    static constexpr uint64_t kTrigger = 4000;

    // Collects now when the calling thread is the only one that runs language code (no
    // service thread lives and no other thread is inside a run); answers how many containers
    // it freed, or -1 when it had to leave the candidates for later. The caller must hold a
    // counted reference to every object it still uses: only counted references keep a cycle.
    static int64_t collect();
    // The run loop's check point, after a request of noteCycleCandidate.
    static void collectAtCheckPoint() noexcept;
    static CycleStats stats() noexcept;
    // A member stopped at a check point takes a share of the collection's work, once it is
    // posted, instead of only waiting; returns when none is left to take or the collection
    // ended without posting any.
    static void helpWhileStopped() noexcept;
    // The gate lets the stopped members go: those waiting for work stop waiting.
    static void collectionEnded() noexcept;

    // The outermost run of a thread begins and ends (RunActivation): a run does not begin while
    // a collection is in progress, and a collection does not begin while another thread runs.
    static void enterRun() noexcept;
    static void leaveRun() noexcept;
};

} // namespace orvek
