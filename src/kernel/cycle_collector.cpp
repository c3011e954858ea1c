// The candidate roots and the trial deletion over what they reach; CollectorGate keeps the
// other threads still meanwhile.
#include "kernel/cycle_collector.h"

#include "kernel/collector_gate.h"
#include "kernel/release_queue.h"
#include "kernel/task.h"
#include "kernel/value.h"

#include <atomic>
#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace orvek {

namespace {

// A table by object address, open addressed with linear probing: an entry costs its own size
// and no allocation, which matters both to the threads that note candidates by the thousand
// and to the peak a collection adds. An erase moves the entries after it back instead of
// leaving a tombstone, so a table whose candidates come and go does not fill up with them.
template <class Entry> class AddressTable {
public:
    AddressTable() = default;
    AddressTable(const AddressTable&) = delete;
    AddressTable& operator=(const AddressTable&) = delete;

    size_t size() const noexcept { return size_; }
    // Room for n entries without growing; throws std::bad_alloc like every growth.
    void reserve(size_t n) {
        if (n > limit(cap_)) rehash(capacityFor(n));
    }
    // The entry of o, added (with a value-initialised rest) when it was not there.
    std::pair<Entry*, bool> emplace(const Object* o) {
        if (size_ + 1 > limit(cap_)) rehash(capacityFor(size_ + 1));
        size_t i = home(o);
        while (slots_[i].key) {
            if (slots_[i].key == o) return {&slots_[i], false};
            i = (i + 1) & (cap_ - 1);
        }
        slots_[i] = Entry {};
        slots_[i].key = o;
        size_++;
        return {&slots_[i], true};
    }
    Entry* find(const Object* o) noexcept {
        if (size_ == 0) return nullptr;
        for (size_t i = home(o);; i = (i + 1) & (cap_ - 1)) {
            if (slots_[i].key == o) return &slots_[i];
            if (!slots_[i].key) return nullptr;
        }
    }
    bool erase(const Object* o) noexcept {
        Entry* e = find(o);
        if (!e) return false;
        size_t hole = static_cast<size_t>(e - slots_.get());
        // An entry after the hole moves into it unless its home lies cyclically after the hole
        // and no later than the entry itself.
        for (size_t j = (hole + 1) & (cap_ - 1); slots_[j].key; j = (j + 1) & (cap_ - 1)) {
            const size_t h = home(slots_[j].key);
            const bool stays = hole < j ? (h > hole && h <= j) : (h > hole || h <= j);
            if (stays) continue;
            slots_[hole] = slots_[j];
            hole = j;
        }
        slots_[hole].key = nullptr;
        size_--;
        return true;
    }
    template <class F> void forEach(F&& f) {
        for (size_t i = 0; i < cap_; i++) {
            if (slots_[i].key) f(slots_[i]);
        }
    }
    // Empties the table; one grown far past the usual collection gives its memory back.
    void clear() noexcept {
        if (cap_ > kKeptCapacity) {
            slots_.reset();
            cap_ = 0;
        } else {
            for (size_t i = 0; i < cap_; i++)
                slots_[i].key = nullptr;
        }
        size_ = 0;
    }

private:
    static constexpr size_t kKeptCapacity = 4 * CycleCollector::kTrigger;

    // At most three quarters full: linear probing stays short, the table stays small.
    static size_t limit(size_t cap) noexcept { return cap - cap / 4; }
    static size_t capacityFor(size_t n) {
        size_t cap = 16;
        while (limit(cap) < n)
            cap *= 2;
        return cap;
    }
    size_t home(const Object* o) const noexcept {
        const uint64_t h
            = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(o)) * 0x9E3779B97F4A7C15ULL;
        return static_cast<size_t>(h >> (64 - std::countr_zero(cap_)));
    }
    void rehash(size_t cap) {
        std::unique_ptr<Entry[]> old = std::exchange(slots_, std::make_unique<Entry[]>(cap));
        const size_t oldCap = std::exchange(cap_, cap);
        for (size_t i = 0; i < oldCap; i++) {
            if (!old[i].key) continue;
            size_t j = home(old[i].key);
            while (slots_[j].key)
                j = (j + 1) & (cap_ - 1);
            slots_[j] = old[i];
        }
    }

    std::unique_ptr<Entry[]> slots_;
    size_t cap_ = 0;
    size_t size_ = 0;
};

struct Candidate {
    const Object* key = nullptr;
};

// The candidates noted by the threads that took this buffer, each buffer under its own lock:
// threads in turn take the buffers as they take the heap count's shards, so busy threads
// contend for none of it. A buffer outlives its threads, so the candidates of a thread that
// ended wait for the next collection like any other. A candidate deleted before a collection
// leaves its buffer at once.
struct alignas(64) CandidateBuffer {
    std::mutex mu;
    AddressTable<Candidate> roots;
    // The size of roots, also read without the lock: the buffers a deleted candidate is looked
    // for in are the ones not empty.
    std::atomic<size_t> size {0};
    // Candidates added (or, when negative, removed) since the buffer last told the count.
    int32_t untold = 0;
};

// A collection holds every buffer's lock at once, beside a few of its own: sixteen keeps that
// well inside what lock checkers track for one thread, and threads share buffers in turn.
constexpr size_t kBuffers = 16;

// Never destroyed: objects are still deleted while the process exits.
union Buffers {
    constexpr Buffers()
        : all() { }
    ~Buffers() { }
    CandidateBuffer all[kBuffers];
};
constinit Buffers gBuffers;

CandidateBuffer* buffers() {
    return gBuffers.all;
}

constinit thread_local int tBuffer = -1;

int pickBuffer() noexcept {
    static std::atomic<size_t> next {0};
    return static_cast<int>(next.fetch_add(1, std::memory_order_relaxed) % kBuffers);
}

// The candidates of every buffer, told in steps of kTellStep so that the threads do not all
// write one cache line; the count at which the next collection is asked for.
constexpr int32_t kTellStep = 64;
std::atomic<int64_t> gWaiting {0};
std::atomic<int64_t> gNextTrigger {CycleCollector::kTrigger};
// How many more candidates the next collection waits for: kTrigger for each buffer that held
// some at the last collection. Threads that make cycles together thus ask for one collection
// per kTrigger candidates of their own, not one per kTrigger between them all, since each
// collection stops all of them.
std::atomic<int64_t> gTriggerStep {CycleCollector::kTrigger};

std::atomic<uint64_t> gCollections {0};
std::atomic<uint64_t> gFreed {0};
// One collection at a time, from stopping the others to the last container freed.
std::mutex gCollectMu;
// Set while the thread examines the candidates, holding every buffer's lock.
constinit thread_local bool tInCollection = false;

// A buffer's lock, except on the thread of a collection, which holds them all while it
// examines the candidates: a thread outside the members (a host's) that drops a candidate
// meanwhile waits, so nothing the collection looks at is freed under it.
class BufferLock {
public:
    explicit BufferLock(CandidateBuffer& b)
        : lock_(b.mu, std::defer_lock) {
        if (!tInCollection) lock_.lock();
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// Adds the buffer's untold change to the count under the buffer's lock; true when the count
// reached the trigger, which then moves a trigger step further.
bool tell(CandidateBuffer& b) noexcept {
    const int64_t waiting = gWaiting.fetch_add(b.untold, std::memory_order_relaxed) + b.untold;
    b.untold = 0;
    int64_t next = gNextTrigger.load(std::memory_order_relaxed);
    return waiting >= next
        && gNextTrigger.compare_exchange_strong(next,
            waiting + gTriggerStep.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// A subgraph node: its count less the references the subgraph itself holds, and whether it
// is known to be reachable from outside.
struct Node {
    const Object* key = nullptr;
    int32_t trial = 0;
    bool live = false;
};

using Graph = AddressTable<Node>;

// Gathers the containers reachable from the roots and takes the subgraph's own references off
// their counts. An explicit stack replaces recursion, so a deep structure costs heap only.
// Every candidate of every buffer carries one more reference, the collection's own hold, which
// is no reference from outside: while a collection examines the buffers, an object carries the
// candidate mark exactly when it is one of them (a thread notes a candidate under its buffer's
// lock, which the collection holds), and a candidate it reaches from another buffer's roots is
// held like its own.
class TrialDeletion final : public HeldVisitor {
public:
    explicit TrialDeletion(Graph& g)
        : g_(g) { }
    void addRoot(const Object* o) { reach(o); }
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
        auto [n, added] = g_.emplace(o);
        if (added) {
            n->trial = o->refCount() - (o->isBuffered() ? 1 : 0);
            todo_.push_back(o);
        }
        return n;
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
        g_.forEach([this](Node& n) {
            if (n.trial > 0 && !n.live) {
                n.live = true;
                todo_.push_back(n.key);
                drain();
            }
        });
    }
    void visit(Object* held) override {
        Node* n = g_.find(held);
        if (!n || n->live) return;
        n->live = true;
        todo_.push_back(held);
    }

private:
    void drain() {
        while (!todo_.empty()) {
            const Object* o = todo_.back();
            todo_.pop_back();
            o->visitHeld(*this);
        }
    }
    Graph& g_;
    std::vector<const Object*> todo_;
};

// What one buffer's share of a collection found: the roots it holds and the garbage their
// subgraph holds. Subgraphs of different buffers may meet, so a container can be garbage in
// more than one.
struct Share {
    std::vector<const Object*> held;
    std::vector<const Object*> garbage;
};
using Shares = std::array<Share, kBuffers>;

} // namespace

// The mark is set under the buffer's lock, so that no object becomes a candidate while a
// collection holds the buffers (the trial deletion takes every marked object for a held one).
void noteCycleCandidate(const Object* o) noexcept {
    if (o->isBuffered()) return;
    if (tBuffer < 0) tBuffer = pickBuffer();
    CandidateBuffer& b = buffers()[tBuffer];
    bool ask = false;
    {
        BufferLock lock(b);
        if (!o->markBuffered()) return;
        try {
            b.roots.emplace(o);
        } catch (...) {
            // Without memory the candidate is simply not kept: a cycle through it stays.
            o->clearBuffered();
            return;
        }
        b.size.store(b.roots.size(), std::memory_order_relaxed);
        if (++b.untold >= kTellStep) ask = tell(b) && !tInCollection;
    }
    if (ask) {
        if (Task* t = threadRunTask()) t->forceCell().requestCollect();
    }
}

namespace {

bool forgetIn(CandidateBuffer& b, const Object* o) noexcept {
    BufferLock lock(b);
    if (!b.roots.erase(o)) return false;
    b.size.store(b.roots.size(), std::memory_order_relaxed);
    if (--b.untold <= -kTellStep) tell(b);
    return true;
}

} // namespace

// A candidate is noted before the reference that made it one goes, so it sits in its buffer
// before its count can reach 0 and stays there until it is deleted or collected: a buffer found
// empty, or without it, never gets it afterwards. Most candidates die on the thread that noted
// them, whose buffer is looked in first.
// The mark goes too: a deletion the release queue put off passes here again.
void forgetCycleCandidate(const Object* o) noexcept {
    o->clearBuffered();
    if (tBuffer >= 0 && forgetIn(buffers()[tBuffer], o)) return;
    for (size_t i = 0; i < kBuffers; i++) {
        CandidateBuffer& b = buffers()[i];
        if (static_cast<int>(i) == tBuffer || b.size.load(std::memory_order_relaxed) == 0) continue;
        if (forgetIn(b, o)) return;
    }
}

namespace {

// Every buffer's lock, taken in order by the thread of a collection, which meanwhile takes no
// buffer's lock again (BufferLock).
class AllBuffersLock {
public:
    AllBuffersLock() {
        for (size_t i = 0; i < kBuffers; i++)
            buffers()[i].mu.lock();
        tInCollection = true;
    }
    ~AllBuffersLock() {
        tInCollection = false;
        for (size_t i = kBuffers; i-- > 0;)
            buffers()[i].mu.unlock();
    }
    AllBuffersLock(const AllBuffersLock&) = delete;
    AllBuffersLock& operator=(const AllBuffersLock&) = delete;
};

// One collection's work, shared by the thread that collects and the members it stopped at a
// check point, which would otherwise only wait: each takes buffers in turn, its own first (a
// thread's candidates are mostly in its own cache), first to hold every buffer's roots and
// then, once all are held, to examine each buffer's subgraph apart. A subgraph examined apart
// is examined exactly: every candidate it meets is held and carries the mark, whichever buffer
// it belongs to, so a cycle across buffers is garbage in each share that reaches it.
class Work {
public:
    explicit Work(Shares& shares)
        : shares_(shares) { }

    // Takes steps until none is left to take; the thread that collects then waits for the
    // helpers' last steps (finish()). Once every share is examined and memory did not run out,
    // each buffer's roots lose their marks and the buffer is emptied, in steps too.
    void help() noexcept {
        while (take(hold_, [this](size_t i) { hold(i); })) { }
        waitFor(hold_);
        while (take(walk_, [this](size_t i) { walk(i); })) { }
        waitFor(walk_);
        if (failed()) return;
        while (take(empty_, [this](size_t i) { empty(i); })) { }
    }
    // A helper's part in taking the garbage apart, once the thread that collects has let the
    // buffers go (free()).
    void helpFree() noexcept {
        waitFor(walk_);
        if (failed()) return;
        {
            std::unique_lock lock(mu_);
            changed_.wait(lock, [this] { return freeing_; });
        }
        takeGarbageApart();
    }
    bool open() const noexcept { return empty_.next.load(std::memory_order_relaxed) < kBuffers; }
    // Waits for every step; false when memory ran out in one, and the buffers are as they were.
    bool finish() noexcept {
        waitFor(walk_);
        if (failed()) return false;
        waitFor(empty_);
        return true;
    }
    // Once the buffers' locks are let go and the others go on, the garbage is taken apart by
    // the thread that collects and the helpers, which wait for it in help(); answers how many
    // containers were freed.
    uint64_t free() noexcept {
        {
            std::lock_guard lock(mu_);
            freeing_ = true;
        }
        changed_.notify_all();
        takeGarbageApart();
        waitFor(release_);
        return freed_.load(std::memory_order_relaxed);
    }

private:
    // The steps of one kind, a buffer each: which are taken, how many, how many are done.
    struct Steps {
        std::array<std::atomic<bool>, kBuffers> taken {};
        std::atomic<size_t> next {0};
        std::atomic<size_t> done {0};
    };

    bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }
    template <class Step> bool take(Steps& steps, Step step) noexcept {
        const size_t first = tBuffer >= 0 ? static_cast<size_t>(tBuffer) : 0;
        for (size_t k = 0; k < kBuffers; k++) {
            const size_t i = (first + k) % kBuffers;
            if (steps.taken[i].load(std::memory_order_relaxed)
                || steps.taken[i].exchange(true, std::memory_order_acq_rel))
                continue;
            steps.next.fetch_add(1, std::memory_order_relaxed);
            if (!failed()) {
                try {
                    step(i);
                } catch (...) {
                    failed_.store(true, std::memory_order_release);
                }
            }
            if (steps.done.fetch_add(1, std::memory_order_acq_rel) + 1 == kBuffers) {
                { std::lock_guard lock(mu_); }
                changed_.notify_all();
            }
            return true;
        }
        return false;
    }
    void waitFor(const Steps& steps) noexcept {
        if (steps.done.load(std::memory_order_acquire) == kBuffers) return;
        std::unique_lock lock(mu_);
        changed_.wait(
            lock, [&steps] { return steps.done.load(std::memory_order_acquire) == kBuffers; });
    }
    // A root whose count already reached 0 is being deleted by a thread that waits for its
    // buffer's lock, and is left to that thread.
    void hold(size_t i) {
        CandidateBuffer& b = buffers()[i];
        std::vector<const Object*>& held = shares_[i].held;
        held.reserve(b.roots.size());
        b.roots.forEach([&held](Candidate& c) {
            if (c.key->tryRetain()) held.push_back(c.key);
        });
    }
    void walk(size_t i) {
        Share& share = shares_[i];
        if (share.held.empty()) return;
        Graph g;
        g.reserve(share.held.size());
        TrialDeletion trial(g);
        for (const Object* o : share.held)
            trial.addRoot(o);
        trial.run();
        MarkLive(g).run();
        size_t dead = 0;
        g.forEach([&dead](const Node& n) { dead += n.live ? 0 : 1; });
        share.garbage.reserve(dead);
        g.forEach([&share](const Node& n) {
            if (!n.live) share.garbage.push_back(n.key);
        });
    }

    // Takes the garbage apart: each container holds one more reference of the collector's while
    // it gives up what it holds, so none is destroyed halfway; the last references then go, and
    // the release queue (held meanwhile) frees everything without deep native recursion.
    // Nothing outside the garbage refers to it, so this runs while the other threads go on,
    // each share mostly on the thread that made its containers. Every share claims its garbage
    // before any gives up what it holds, and all have given it up before any lets its last
    // references go: a container claimed by one share may be held by another's. No piece is
    // noted as a candidate again on its way out: while the garbage gives up what it holds each
    // piece carries the candidate mark, and the collector's own references go unnoted. Noted,
    // every piece would pass through a buffer in the order of the subgraph's table, which is the
    // buffer's hash order too, and an open-addressed table filled in hash order piles its
    // entries into one run that every later entry walks. The mark also keeps each container
    // once when shares found it twice (no mark is set when this begins). The roots' holds go
    // last, without noting them again as candidates: a root that survived was examined just now.
    void takeGarbageApart() noexcept {
        while (take(claim_, [this](size_t i) { claim(i); })) { }
        waitFor(claim_);
        while (take(drop_, [this](size_t i) { drop(i); })) { }
        waitFor(drop_);
        while (take(release_, [this](size_t i) { release(i); })) { }
    }
    void claim(size_t i) noexcept {
        std::vector<const Object*>& garbage = shares_[i].garbage;
        std::erase_if(garbage, [](const Object* o) { return !o->markBuffered(); });
        for (const Object* o : garbage)
            o->retain();
        freed_.fetch_add(garbage.size(), std::memory_order_relaxed);
    }
    void drop(size_t i) noexcept {
        ReleaseQueue::Hold hold;
        for (const Object* o : shares_[i].garbage)
            const_cast<Object*>(o)->dropHeld();
    }
    void release(size_t i) noexcept {
        ReleaseQueue::Hold hold;
        for (const Object* o : shares_[i].garbage) {
            o->clearBuffered();
            o->releaseUnnoted();
        }
        for (const Object* o : shares_[i].held)
            o->releaseUnnoted();
    }

    // The candidates of buffer i leave it: examined, each has lost its mark, and the table is
    // emptied (its lock is the collection's).
    void empty(size_t i) noexcept {
        for (const Object* o : shares_[i].held)
            o->clearBuffered();
        CandidateBuffer& b = buffers()[i];
        if (b.roots.size() != 0) b.roots.clear();
        b.size.store(0, std::memory_order_relaxed);
        b.untold = 0;
    }

    Shares& shares_;
    Steps hold_;
    Steps walk_;
    Steps empty_;
    Steps claim_;
    Steps drop_;
    Steps release_;
    std::atomic<uint64_t> freed_ {0};
    std::mutex mu_;
    std::condition_variable changed_;
    // Set once the garbage may be taken apart; guarded by mu_.
    bool freeing_ = false;
    std::atomic<bool> failed_ {false};
};

// The work of the collection under way, for the members it stopped, and how many of them are
// inside it; guarded by gWorkMu. A stopped member waits on gWorkPosted until work is posted or
// the collection ends; the collector waits on gHelpersLeft before its work goes.
std::mutex gWorkMu;
std::condition_variable gWorkPosted;
std::condition_variable gHelpersLeft;
Work* gWork = nullptr;
int gHelpers = 0;

void postWork(Work* w) {
    {
        std::lock_guard lock(gWorkMu);
        gWork = w;
    }
    gWorkPosted.notify_all();
}

// Takes the work back once every step is done, after the last helper has let go of it.
void withdrawWork() noexcept {
    std::unique_lock lock(gWorkMu);
    gWork = nullptr;
    gHelpersLeft.wait(lock, [] { return gHelpers == 0; });
}

// Threads that crossed the trigger while this collection ran could not start another, so the
// collector asks itself for the next one when enough candidates already wait again.
void askAgainIfDue() {
    const int64_t step = gTriggerStep.load(std::memory_order_relaxed);
    if (gWaiting.load(std::memory_order_relaxed) < step) return;
    gNextTrigger.store(gWaiting.load(std::memory_order_relaxed) + step, std::memory_order_relaxed);
    if (Task* t = threadRunTask()) t->forceCell().requestCollect();
}

} // namespace

void CycleCollector::helpWhileStopped() noexcept {
    std::unique_lock lock(gWorkMu);
    gWorkPosted.wait(
        lock, [] { return (gWork && gWork->open()) || !CollectorGate::collecting(); });
    if (!gWork || !CollectorGate::collecting()) return;
    Work* w = gWork;
    gHelpers++;
    lock.unlock();
    w->help();
    w->helpFree();
    lock.lock();
    if (--gHelpers == 0) gHelpersLeft.notify_all();
}

void CycleCollector::collectionEnded() noexcept {
    { std::lock_guard lock(gWorkMu); }
    gWorkPosted.notify_all();
}

namespace {

// The collection itself, by the thread that holds gCollectMu.
int64_t collectHolding() {
    if (tInCollection) return -1;
    auto shares = std::make_unique<Shares>();
    if (!CollectorGate::stopAll()) return -1;
    Work work(*shares);
    {
        struct Resume {
            ~Resume() { CollectorGate::resumeAll(); }
        } resume;
        AllBuffersLock lock;
        // Should memory run out before the walk is done, the buffers are still as they were,
        // marks and all, for a later collection, and the collector's holds are given back: a
        // root that this frees leaves its buffer as any deleted candidate does. Nothing joined
        // the buffers meanwhile, since the other threads wait for their locks.
        struct GiveBack {
            ~GiveBack() {
                if (done) return;
                for (Share& s : shares)
                    for (const Object* o : s.held)
                        o->releaseUnnoted();
            }
            Shares& shares;
            bool done = false;
        } giveBack {*shares};
        int64_t busy = 0;
        for (size_t i = 0; i < kBuffers; i++)
            busy += buffers()[i].roots.size() == 0 ? 0 : 1;
        gTriggerStep.store(
            static_cast<int64_t>(CycleCollector::kTrigger) * std::max<int64_t>(busy, 1),
            std::memory_order_relaxed);
        postWork(&work);
        work.help();
        if (!work.finish()) {
            withdrawWork();
            throw std::bad_alloc();
        }
        giveBack.done = true;
        gWaiting.store(0, std::memory_order_relaxed);
        gNextTrigger.store(gTriggerStep.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    const uint64_t freed = work.free();
    withdrawWork();
    gFreed.fetch_add(freed, std::memory_order_relaxed);
    gCollections.fetch_add(1, std::memory_order_relaxed);
    askAgainIfDue();
    return static_cast<int64_t>(freed);
}

} // namespace

int64_t CycleCollector::collect() {
    std::unique_lock once(gCollectMu, std::try_to_lock);
    if (!once) return -1;
    return collectHolding();
}

// Threads that make garbage faster than one collector frees it would otherwise lose their
// requests while a collection is under way and let the candidates pile up: a thread asked at
// its check point waits for that collection, as a stopped member, and then collects only if
// enough candidates wait still.
void CycleCollector::collectAtCheckPoint() noexcept {
    try {
        if (tInCollection) return;
        std::unique_lock turn(gCollectMu, std::defer_lock);
        {
            StoppedWait wait;
            turn.lock();
        }
        if (gWaiting.load(std::memory_order_relaxed) < gTriggerStep.load(std::memory_order_relaxed))
            return;
        collectHolding();
    } catch (...) {
        // Out of memory for the subgraph: the candidates wait for the next collection.
    }
}

CycleStats CycleCollector::stats() noexcept {
    CycleStats s;
    s.collections = gCollections.load(std::memory_order_relaxed);
    s.freed = gFreed.load(std::memory_order_relaxed);
    for (size_t i = 0; i < kBuffers; i++) {
        CandidateBuffer& b = buffers()[i];
        BufferLock lock(b);
        s.waiting += b.roots.size();
    }
    return s;
}

} // namespace orvek
