// The steps of a collection: hold the roots, walk each share, settle the buffers while the
// others are still stopped, and take the garbage apart once they go on.
#include "kernel/collection_work.h"

#include "kernel/collector_gate.h"
#include "kernel/cores.h"
#include "kernel/spin_wait.h"

#include <algorithm>
#include <utility>

namespace orvek {

namespace {

// What grew far past the usual collection gives its memory back.
constexpr size_t kKeptShare = 4 * CycleCollector::kTrigger;

// How long a thread spins for the next step of a collection before it parks: each step takes a
// few hundred microseconds, and with eight threads taking part a collection has five places
// where they wait for one another (the work posted, the holds, the walks, the settling, the
// garbage let go), each a wake-up of every parked thread.
constexpr std::chrono::microseconds kSpin {1000};

// Spins for done() while every member that was running when the collection began can have a
// core of its own, so that the one waited for runs meanwhile; answers done()'s last answer.
template <class Done> bool spinFor(Done done) {
    if (CollectorGate::runningAtStop() > processCoreCount()) return done();
    return spinUntil(done, kSpin);
}

// Guards gWork; a stopped member waits on gWorkPosted until work is posted or the collection
// ends.
std::mutex gWorkMu;
std::condition_variable gWorkPosted;
std::shared_ptr<Work> gWork;
// Whether gWork is set, for the spin before the lock.
std::atomic<bool> gPosted {false};

} // namespace

void Share::reset() noexcept {
    for (std::vector<const Object*>* v : {&held, &garbage}) {
        if (v->capacity() > kKeptShare)
            std::vector<const Object*>().swap(*v);
        else
            v->clear();
    }
    dead = 0;
    graph.clear();
    metOld = false;
    live = 0;
    promoted = 0;
}

// Each hold step empties its share; should memory run out before one is taken, the holds
// given back are only those of this collection.
Work::Work(bool minor, uint64_t expected) noexcept
    : minor_(minor)
    , expected_(expected) {
    for (Share& share : shares_)
        share.held.clear();
}

Work::Shares& Work::shares() {
    static auto* s = new Shares();
    return *s;
}

void Work::help() noexcept {
    while (take(hold_, [this](size_t i) { hold(i); })) { }
    waitFor(hold_);
    while (take(walk_, [this](size_t i) { walk(i); })) { }
    waitFor(walk_);
    if (failed()) return;
    while (take(settle_, [this](size_t i) { settle(i); })) { }
}

void Work::helpFree() noexcept {
    waitFor(walk_);
    if (failed()) return;
    const auto freeing = [this] { return freeing_.load(std::memory_order_acquire); };
    if (!spinFor(freeing)) {
        std::unique_lock lock(mu_);
        changed_.wait(lock, freeing);
    }
    takeGarbageApart();
}

bool Work::finish() noexcept {
    waitFor(walk_);
    if (failed()) return false;
    waitFor(settle_);
    keepOldCandidates();
    return true;
}

// Once every share has claimed its garbage: a root that one share found reachable may be
// garbage that another claimed, and only the unclaimed ones wait on.
void Work::keepOldCandidates() noexcept {
    for (size_t i = 0; i < kBuffers; i++) {
        const Share& share = shares_[i];
        if (!share.metOld) continue;
        CandidateBuffer& b = candidateBuffer(i);
        for (const Object* o : share.survivors()) {
            if (!o->isClaimed()) b.old.emplace(o);
        }
        b.sizeChanged();
    }
}

uint64_t Work::free() noexcept {
    {
        std::lock_guard lock(mu_);
        freeing_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
    takeGarbageApart();
    waitFor(free_);
    return freed_.load(std::memory_order_relaxed);
}

void Work::giveBack() noexcept {
    for (Share& s : shares_)
        for (const Object* o : s.held)
            o->releaseUnnoted();
}

uint64_t Work::live() const noexcept {
    uint64_t n = 0;
    for (const Share& s : shares_)
        n += s.live;
    return n;
}

uint64_t Work::promoted() const noexcept {
    uint64_t n = 0;
    for (const Share& s : shares_)
        n += s.promoted;
    return n;
}

template <class Step> bool Work::take(Steps& steps, Step step) noexcept {
    const int mine = threadBuffer();
    const size_t first = mine >= 0 ? static_cast<size_t>(mine) : 0;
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

void Work::waitFor(const Steps& steps) noexcept {
    const auto done = [&steps] { return steps.done.load(std::memory_order_acquire) == kBuffers; };
    if (spinFor(done)) return;
    std::unique_lock lock(mu_);
    changed_.wait(lock, done);
}

// A root whose count already reached 0 is being deleted by a thread that waits for its
// buffer's lock, and is left to that thread.
void Work::hold(size_t i) {
    CandidateBuffer& b = candidateBuffer(i);
    shares_[i].reset();
    std::vector<const Object*>& held = shares_[i].held;
    held.reserve(b.young.size() + (minor_ ? 0 : b.old.size()));
    b.young.forEach([&held](Candidate& c) { held.push_back(c.key); });
    if (!minor_) b.old.forEach([&held](Candidate& c) { held.push_back(c.key); });
    keepAhead(held, [](const Object* o) { return o->tryRetain(); });
}

void Work::walk(size_t i) {
    Share& share = shares_[i];
    if (share.held.empty()) return;
    Graph& g = share.graph;
    // Each share expects the part of what is reachable that its roots are of all roots.
    size_t roots = 0;
    for (const Share& s : shares_)
        roots += s.held.size();
    g.reserve(std::max<size_t>(share.held.size(),
        static_cast<size_t>(static_cast<double>(expected_) * static_cast<double>(share.held.size())
            / static_cast<double>(roots))));
    share.metOld = trialDelete(share.held, minor_, g, share.garbage);
    // The survivors that wait on as old candidates are moved once settled, which must not fail.
    if (share.metOld) {
        CandidateBuffer& b = candidateBuffer(i);
        b.old.reserve(b.old.size() + share.held.size());
    }
    // Nothing below allocates, so the roots are reordered only once the walk is done.
    share.garbage.reserve(g.size() - share.held.size());
    size_t front = 0;
    size_t back = share.held.size();
    uint64_t live = 0;
    g.forEach([&share, &front, &back, &live](const Node& n) {
        live += n.live ? 1 : 0;
        if (n.root)
            share.held[n.live ? --back : front++] = n.key;
        else if (!n.live)
            share.garbage.push_back(n.key);
    });
    share.dead = front;
    share.live = live;
}

// Buffer i's part once every share is examined, while the others are still stopped. The
// share claims its garbage, and with it a reference of the collector's, so that no
// container is destroyed halfway while the garbage gives up what it holds (for its own
// roots the hold it has, for the rest one more): a container found by more than one share
// is claimed by one, and the others drop it from their lists (a root of theirs that
// another claimed then only gives back its hold, like a survivor).
// Every share has claimed its garbage before any share gives up what it holds, since the
// others go on only after the last of these steps. What the share found reachable becomes
// old. The roots that survived lose their mark (those the share found garbage keep it until
// they are taken apart), or, after a minor walk that met an old container, keep it to wait as
// old candidates (keepOldCandidates); the examined tables are emptied (the lock is the collection's). A marked or
// claimed container is not noted as a candidate, so the garbage does not pass through a
// buffer on its way out: noted, it would fill the taking thread's buffer in the subgraph
// table's order, which is that buffer's hash order too, and an open-addressed table filled in
// hash order piles its entries into one run that every later entry walks.
void Work::settle(size_t i) noexcept {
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
    uint64_t promoted = 0;
    share.graph.forEach([&promoted](const Node& n) {
        if (n.live && !n.old) {
            n.key->markOld();
            promoted++;
        }
    });
    share.promoted = promoted;
    CandidateBuffer& b = candidateBuffer(i);
    if (b.young.size() != 0) b.young.clear();
    if (!minor_ && b.old.size() != 0) b.old.clear();
    if (!share.metOld) eachAhead(share.survivors(), [](const Object* o) { o->clearBuffered(); });
    b.sizeChanged();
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
void Work::takeGarbageApart() noexcept {
    while (take(free_, [this](size_t i) { takeApart(i); })) { }
}

void Work::takeApart(size_t i) noexcept {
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

void postWork(const std::shared_ptr<Work>& w) {
    {
        std::lock_guard lock(gWorkMu);
        gWork = w;
        gPosted.store(true, std::memory_order_release);
    }
    gWorkPosted.notify_all();
}

void withdrawWork() noexcept {
    std::lock_guard lock(gWorkMu);
    gWork.reset();
    gPosted.store(false, std::memory_order_release);
}

void helpWithPostedWork() noexcept {
    spinFor([] { return gPosted.load(std::memory_order_acquire) || !CollectorGate::collecting(); });
    std::unique_lock lock(gWorkMu);
    gWorkPosted.wait(
        lock, [] { return (gWork && gWork->open()) || !CollectorGate::collecting(); });
    if (!gWork || !CollectorGate::collecting()) return;
    const std::shared_ptr<Work> w = gWork;
    lock.unlock();
    w->help();
    w->helpFree();
}

void postedWorkEnded() noexcept {
    { std::lock_guard lock(gWorkMu); }
    gWorkPosted.notify_all();
}

} // namespace orvek
