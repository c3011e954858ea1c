// The candidate roots and the trial deletion over what they reach; CollectorGate keeps the
// other threads still meanwhile.
#include "kernel/cycle_collector.h"

#include "kernel/collector_gate.h"
#include "kernel/release_queue.h"
#include "kernel/task.h"
#include "kernel/value.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvek {

namespace {

// The candidates, by address: a candidate deleted before a collection leaves at once.
struct Candidates {
    std::mutex mu;
    std::unordered_set<const Object*> roots;
    // The count at which the next collection is asked for.
    uint64_t nextTrigger = CycleCollector::kTrigger;
};

Candidates& candidates() {
    static auto* c = new Candidates();
    return *c;
}

std::atomic<uint64_t> gCollections {0};
std::atomic<uint64_t> gFreed {0};
// One collection at a time, from stopping the others to the last container freed.
std::mutex gCollectMu;
// Set while the thread examines the candidates, holding their lock.
constinit thread_local bool tInCollection = false;

// A subgraph node: its count less the references the subgraph itself holds, and whether it
// is known to be reachable from outside.
struct Node {
    int32_t trial = 0;
    bool live = false;
};

using Graph = std::unordered_map<const Object*, Node>;

// Gathers the containers reachable from the roots and takes the subgraph's own references off
// their counts. An explicit stack replaces recursion, so a deep structure costs heap only.
class TrialDeletion final : public HeldVisitor {
public:
    explicit TrialDeletion(Graph& g)
        : g_(g) { }
    // A root carries one more reference, the collector's own, which is no reference from
    // outside.
    void addRoot(const Object* o) { reach(o)->trial--; }
    void run() {
        while (!todo_.empty()) {
            const Object* o = todo_.back();
            todo_.pop_back();
            o->visitHeld(*this);
        }
    }
    void visit(Object* held) override {
        if (!held->holdsValues() || held->isImmortal()) return;
        reach(held)->trial--;
    }

private:
    Node* reach(const Object* o) {
        auto [it, added] = g_.try_emplace(o);
        if (added) {
            it->second.trial = o->refCount();
            todo_.push_back(o);
        }
        return &it->second;
    }
    Graph& g_;
    std::vector<const Object*> todo_;
};

// Marks live every node that a node referred to from outside reaches.
class MarkLive final : public HeldVisitor {
public:
    explicit MarkLive(Graph& g)
        : g_(g) { }
    void run() {
        for (auto& [o, n] : g_) {
            if (n.trial > 0 && !n.live) {
                n.live = true;
                todo_.push_back(o);
            }
        }
        while (!todo_.empty()) {
            const Object* o = todo_.back();
            todo_.pop_back();
            o->visitHeld(*this);
        }
    }
    void visit(Object* held) override {
        auto it = g_.find(held);
        if (it == g_.end() || it->second.live) return;
        it->second.live = true;
        todo_.push_back(held);
    }

private:
    Graph& g_;
    std::vector<const Object*> todo_;
};

// Takes the garbage apart: each container holds one more reference of the collector's while
// it gives up what it holds, so none is destroyed halfway; the last references then go, and
// the release queue (held meanwhile) frees everything without deep native recursion.
// Nothing outside the garbage refers to it, so this runs while the other threads go on. The
// roots' holds go last, without noting them again as candidates: a root that survived was
// examined just now.
uint64_t freeGarbage(
    const std::vector<const Object*>& garbage, const std::vector<const Object*>& held) {
    ReleaseQueue::Hold hold;
    for (const Object* o : garbage)
        o->retain();
    for (const Object* o : garbage)
        const_cast<Object*>(o)->dropHeld();
    for (const Object* o : garbage)
        o->release();
    for (const Object* o : held)
        o->releaseUnnoted();
    return garbage.size();
}

} // namespace

// The candidates' lock, except on the thread of a collection, which holds it while it examines
// them: a thread outside the members (a host's) that drops a candidate meanwhile waits, so
// nothing the collection looks at is freed under it.
class RootsLock {
public:
    explicit RootsLock(Candidates& c)
        : lock_(c.mu, std::defer_lock) {
        if (!tInCollection) lock_.lock();
    }

private:
    std::unique_lock<std::mutex> lock_;
};

void noteCycleCandidate(const Object* o) noexcept {
    if (!o->markBuffered()) return;
    Candidates& c = candidates();
    bool ask = false;
    {
        RootsLock lock(c);
        try {
            c.roots.insert(o);
        } catch (...) {
            // Without memory the candidate is simply not kept: a cycle through it stays.
            o->clearBuffered();
            return;
        }
        if (c.roots.size() >= c.nextTrigger) {
            c.nextTrigger = c.roots.size() + CycleCollector::kTrigger;
            ask = !tInCollection;
        }
    }
    if (ask) {
        if (Task* t = threadRunTask()) t->forceCell().requestCollect();
    }
}

void forgetCycleCandidate(const Object* o) noexcept {
    Candidates& c = candidates();
    RootsLock lock(c);
    c.roots.erase(o);
}

namespace {

// The garbage among the candidates and what they reach. Each root is held by the collector
// first, so no thread outside the members (a host's, say) frees it under the walk; a candidate
// whose count already reached 0 is being deleted by a thread that waits for the candidates'
// lock, and is left to that thread. The roots keep their marks: the caller clears them once the
// walk is done.
std::vector<const Object*> findGarbage(
    const std::unordered_set<const Object*>& roots, std::vector<const Object*>& held) {
    Graph g;
    TrialDeletion trial(g);
    for (const Object* o : roots) {
        if (!o->tryRetain()) continue;
        held.push_back(o);
        trial.addRoot(o);
    }
    trial.run();
    MarkLive(g).run();
    std::vector<const Object*> garbage;
    for (const auto& [o, n] : g) {
        if (!n.live) garbage.push_back(o);
    }
    return garbage;
}

// Threads that crossed the trigger while this collection ran could not start another, so the
// collector asks itself for the next one when enough candidates already wait again.
void askAgainIfDue() {
    Candidates& c = candidates();
    {
        std::lock_guard lock(c.mu);
        if (c.roots.size() < CycleCollector::kTrigger) return;
        c.nextTrigger = c.roots.size() + CycleCollector::kTrigger;
    }
    if (Task* t = threadRunTask()) t->forceCell().requestCollect();
}

} // namespace

int64_t CycleCollector::collect() {
    std::unique_lock once(gCollectMu, std::try_to_lock);
    if (!once || tInCollection || !CollectorGate::stopAll()) return -1;
    std::vector<const Object*> garbage;
    std::vector<const Object*> held;
    {
        struct Resume {
            ~Resume() { CollectorGate::resumeAll(); }
        } resume;
        Candidates& c = candidates();
        std::lock_guard lock(c.mu);
        tInCollection = true;
        struct Leave {
            ~Leave() { tInCollection = false; }
        } leave;
        std::unordered_set<const Object*> roots;
        roots.swap(c.roots);
        // Should memory run out before the walk is done, the candidates go back as they were,
        // marks and all, for a later collection, and only then are the collector's holds given
        // back: a root that this frees leaves the set as any deleted candidate does. Nothing
        // joined the set meanwhile, since the other threads wait for its lock.
        struct PutBack {
            ~PutBack() {
                if (done) return;
                set.swap(taken);
                for (const Object* o : held)
                    o->releaseUnnoted();
            }
            std::unordered_set<const Object*>& set;
            std::unordered_set<const Object*>& taken;
            const std::vector<const Object*>& held;
            bool done = false;
        } putBack {c.roots, roots, held};
        c.nextTrigger = kTrigger;
        held.reserve(roots.size());
        garbage = findGarbage(roots, held);
        putBack.done = true;
        for (const Object* o : held)
            o->clearBuffered();
    }
    const uint64_t freed = freeGarbage(garbage, held);
    gFreed.fetch_add(freed, std::memory_order_relaxed);
    gCollections.fetch_add(1, std::memory_order_relaxed);
    askAgainIfDue();
    return static_cast<int64_t>(freed);
}

void CycleCollector::collectAtCheckPoint() noexcept {
    try {
        collect();
    } catch (...) {
        // Out of memory for the subgraph: the candidates wait for the next collection.
    }
}

CycleStats CycleCollector::stats() noexcept {
    CycleStats s;
    s.collections = gCollections.load(std::memory_order_relaxed);
    s.freed = gFreed.load(std::memory_order_relaxed);
    Candidates& c = candidates();
    std::lock_guard lock(c.mu);
    s.waiting = c.roots.size();
    return s;
}

} // namespace orvek
