// The candidate roots and the trial deletion over what they reach; CollectorGate keeps the
// other threads still meanwhile.
#include "kernel/cycle_collector.h"

#include "kernel/collector_gate.h"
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
#include <span>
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
    static constexpr size_t kKeptCapacity = 8 * CycleCollector::kTrigger;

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

// A subgraph node: its count less the references the subgraph itself holds, whether it is
// known to be reachable from outside, and whether it is one of the share's roots.
struct Node {
    const Object* key = nullptr;
    int32_t trial = 0;
    bool live = false;
    bool root = false;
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
    TrialDeletion(Graph& g, std::vector<const Object*>& todo)
        : g_(g)
        , todo_(todo) { }
    void addRoot(const Object* o) { reach(o)->root = true; }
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
    std::vector<const Object*>& todo_;
};

// Marks live every node that a node referred to from outside reaches.
class MarkLive final : public HeldVisitor {
public:
    MarkLive(Graph& g, std::vector<const Object*>& todo)
        : g_(g)
        , todo_(todo) { }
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
    std::vector<const Object*>& todo_;
};

// What one buffer's share of a collection found: the roots it holds, and the rest of the
// garbage their subgraph holds. Once examined, the roots are ordered: first those the share
// found garbage (once settled, those it claimed), then those it found reachable from outside
// (and those another share claimed). Subgraphs of different buffers may meet, so a container
// can be garbage in more than one. The subgraph's table goes with the share, and the list of
// garbage serves as the walk's stack until it is empty. The shares outlive the collection
// (one runs at a time, under gCollectMu): allocated and freed by each collection, blocks that
// large made the allocator merge the small blocks freed before them, the garbage's among
// them, and the threads then made their next containers the slow way.
struct Share {
    std::vector<const Object*> held;
    size_t dead = 0;
    std::vector<const Object*> garbage;
    Graph graph;

    std::span<const Object* const> deadRoots() const noexcept { return {held.data(), dead}; }
    std::span<const Object* const> survivors() const noexcept {
        return {held.data() + dead, held.size() - dead};
    }
    // Empties the share for the next collection; what grew far past the usual collection
    // gives its memory back.
    void reset() noexcept {
        for (std::vector<const Object*>* v : {&held, &garbage}) {
            if (v->capacity() > kKeptShare)
                std::vector<const Object*>().swap(*v);
            else
                v->clear();
        }
        dead = 0;
        graph.clear();
    }

private:
    static constexpr size_t kKeptShare = 4 * CycleCollector::kTrigger;
};
using Shares = std::array<Share, kBuffers>;

Shares& shares() {
    static auto* s = new Shares();
    return *s;
}

// A pass over a share's containers misses the cache on nearly every one, and an atomic change
// waits for its miss before the next can start, so each pass asks for the containers a few
// ahead of the one it changes, to be written: a line fetched only to be read would still wait
// for its other copies to go at the change.
constexpr size_t kAhead = 8;
inline void fetchToWrite(const Object* o) noexcept {
#if defined(__x86_64__)
    asm volatile("prefetchw %0" : : "m"(*reinterpret_cast<const char*>(o)));
#else
    __builtin_prefetch(o, 1);
#endif
}
template <class F> void eachAhead(std::span<const Object* const> objects, F&& f) {
    const size_t n = objects.size();
    for (size_t k = 0; k < n; k++) {
        if (k + kAhead < n) fetchToWrite(objects[k + kAhead]);
        f(objects[k]);
    }
}
// Keeps the containers for which keep answers true, in their order.
template <class F> void keepAhead(std::vector<const Object*>& objects, F&& keep) {
    size_t kept = 0;
    eachAhead(objects, [&objects, &kept, &keep](const Object* o) {
        if (keep(o)) objects[kept++] = o;
    });
    objects.resize(kept);
}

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
// it belongs to, so a cycle across buffers is garbage in each share that reaches it. The
// members that help share the work with the collector (its last holder frees it), so none
// waits for another that is slow to leave.
class Work {
public:
    Work() = default;

    // Takes steps until none is left to take; the thread that collects then waits for the
    // helpers' last steps (finish()). Once every share is examined and memory did not run out,
    // each buffer's share claims its garbage, the roots that survived lose their marks and the
    // buffer is emptied, in steps too.
    void help() noexcept {
        while (take(hold_, [this](size_t i) { hold(i); })) { }
        waitFor(hold_);
        while (take(walk_, [this](size_t i) { walk(i); })) { }
        waitFor(walk_);
        if (failed()) return;
        while (take(settle_, [this](size_t i) { settle(i); })) { }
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
    bool open() const noexcept { return settle_.next.load(std::memory_order_relaxed) < kBuffers; }
    // Waits for every step; false when memory ran out in one, and the buffers are as they were.
    bool finish() noexcept {
        waitFor(walk_);
        if (failed()) return false;
        waitFor(settle_);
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
        waitFor(free_);
        return freed_.load(std::memory_order_relaxed);
    }
    // The collector's holds, given back when memory ran out before the walk was done: the
    // buffers are still as they were, marks and all, for a later collection.
    void giveBack() noexcept {
        for (Share& s : shares_)
            for (const Object* o : s.held)
                o->releaseUnnoted();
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
        shares_[i].reset();
        std::vector<const Object*>& held = shares_[i].held;
        held.reserve(b.roots.size());
        b.roots.forEach([&held](Candidate& c) { held.push_back(c.key); });
        keepAhead(held, [](const Object* o) { return o->tryRetain(); });
    }
    void walk(size_t i) {
        Share& share = shares_[i];
        if (share.held.empty()) return;
        Graph& g = share.graph;
        g.reserve(share.held.size());
        TrialDeletion trial(g, share.garbage);
        eachAhead(share.held, [&trial](const Object* o) { trial.addRoot(o); });
        trial.run();
        MarkLive(g, share.garbage).run();
        // Nothing below allocates, so the roots are reordered only once the walk is done.
        share.garbage.reserve(g.size() - share.held.size());
        size_t front = 0;
        size_t back = share.held.size();
        g.forEach([&share, &front, &back](const Node& n) {
            if (n.root)
                share.held[n.live ? --back : front++] = n.key;
            else if (!n.live)
                share.garbage.push_back(n.key);
        });
        share.dead = front;
    }

    // Buffer i's part once every share is examined, while the others are still stopped. The
    // share claims its garbage, and with it a reference of the collector's, so that no
    // container is destroyed halfway while the garbage gives up what it holds (for its own
    // roots the hold it has, for the rest one more): a container found by more than one share
    // is claimed by one, and the others drop it from their lists (a root of theirs that
    // another claimed then only gives back its hold, like a survivor).
    // Every share has claimed its garbage before any share gives up what it holds, since the
    // others go on only after the last of these steps. The roots that survived lose their mark
    // (those the share found garbage keep it until they are taken apart), and the buffer is
    // emptied (its lock is the collection's). A marked or claimed container is not noted as a
    // candidate, so the garbage does not pass through a buffer on its way out: noted, it would
    // fill the taking thread's buffer in the subgraph table's order, which is that buffer's
    // hash order too, and an open-addressed table filled in hash order piles its entries into
    // one run that every later entry walks.
    void settle(size_t i) noexcept {
        Share& share = shares_[i];
        std::vector<const Object*>& held = share.held;
        size_t claimed = 0;
        for (size_t k = 0; k < share.dead; k++) {
            if (k + kAhead < share.dead) fetchToWrite(held[k + kAhead]);
            if (held[k]->markClaimed()) std::swap(held[claimed++], held[k]);
        }
        share.dead = claimed;
        keepAhead(share.garbage, [](const Object* o) {
            if (!o->markClaimed()) return false;
            o->retain();
            return true;
        });
        freed_.fetch_add(share.dead + share.garbage.size(), std::memory_order_relaxed);
        eachAhead(share.survivors(), [](const Object* o) { o->clearBuffered(); });
        CandidateBuffer& b = buffers()[i];
        if (b.roots.size() != 0) b.roots.clear();
        b.size.store(0, std::memory_order_relaxed);
        b.untold = 0;
    }

    // Takes the garbage apart while the other threads go on, each share mostly on the thread
    // that made its containers; nothing outside the garbage refers to it. A share's containers
    // give up what they hold, and then its claims and its holds on the roots go, and with them
    // the last references. The deletions of the garbage are shallow, each container having
    // given up its values first (a survivor freed here goes through the release queue, as any
    // deletion does), and the shares go without waiting for one another: a container that
    // the garbage of a share not yet taken apart still holds outlives its own share's claim and
    // goes with that share's references (and is noted as a candidate only if that garbage
    // holds it more than once). The collector's own references go unnoted; a container that
    // survived was examined just now.
    void takeGarbageApart() noexcept {
        while (take(free_, [this](size_t i) { takeApart(i); })) { }
    }
    void takeApart(size_t i) noexcept {
        const Share& share = shares_[i];
        const std::span<const Object* const> claimed[] = {share.deadRoots(), share.garbage};
        for (std::span<const Object* const> c : claimed)
            eachAhead(c, [](const Object* o) { const_cast<Object*>(o)->dropHeld(); });
        for (std::span<const Object* const> c : claimed) {
            eachAhead(c, [](const Object* o) {
                o->clearCollectorMarks();
                o->releaseUnnoted();
            });
        }
        eachAhead(share.survivors(), [](const Object* o) { o->releaseUnnoted(); });
    }

    Shares& shares_ = shares();
    Steps hold_;
    Steps walk_;
    Steps settle_;
    Steps free_;
    std::atomic<uint64_t> freed_ {0};
    std::mutex mu_;
    std::condition_variable changed_;
    // Set once the garbage may be taken apart; guarded by mu_.
    bool freeing_ = false;
    std::atomic<bool> failed_ {false};
};

// The work of the collection under way, for the members it stopped; guarded by gWorkMu. A
// stopped member waits on gWorkPosted until work is posted or the collection ends.
std::mutex gWorkMu;
std::condition_variable gWorkPosted;
std::shared_ptr<Work> gWork;

void postWork(const std::shared_ptr<Work>& w) {
    {
        std::lock_guard lock(gWorkMu);
        gWork = w;
    }
    gWorkPosted.notify_all();
}

void withdrawWork() noexcept {
    std::lock_guard lock(gWorkMu);
    gWork.reset();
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
    const std::shared_ptr<Work> w = gWork;
    lock.unlock();
    w->help();
    w->helpFree();
}

void CycleCollector::collectionEnded() noexcept {
    { std::lock_guard lock(gWorkMu); }
    gWorkPosted.notify_all();
}

namespace {

// The collection itself, by the thread that holds gCollectMu.
int64_t collectHolding() {
    if (tInCollection) return -1;
    const auto work = std::make_shared<Work>();
    if (!CollectorGate::stopAll()) return -1;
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
                if (!done) work.giveBack();
            }
            Work& work;
            bool done = false;
        } giveBack {*work};
        int64_t busy = 0;
        for (size_t i = 0; i < kBuffers; i++)
            busy += buffers()[i].roots.size() == 0 ? 0 : 1;
        gTriggerStep.store(
            static_cast<int64_t>(CycleCollector::kTrigger) * std::max<int64_t>(busy, 1),
            std::memory_order_relaxed);
        // Each hold step empties its share; should memory run out before one is taken, the
        // collector's holds given back are only those of this collection.
        for (Share& share : shares())
            share.held.clear();
        postWork(work);
        work->help();
        if (!work->finish()) {
            withdrawWork();
            throw std::bad_alloc();
        }
        giveBack.done = true;
        gWaiting.store(0, std::memory_order_relaxed);
        gNextTrigger.store(gTriggerStep.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    const uint64_t freed = work->free();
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
