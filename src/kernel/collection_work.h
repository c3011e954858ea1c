// One collection's work, shared by the thread that collects and the members it stopped at a
// check point, which would otherwise only wait.
#pragma once

#include "kernel/candidate_buffers.h"
#include "kernel/trial_deletion.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace orvek {

// What one buffer's share of a collection found: the roots it holds, and the rest of the
// garbage their subgraph holds. Once examined, the roots are ordered: first those the share
// found garbage (once settled, those it claimed), then those it found reachable from outside
// (and those another share claimed). Subgraphs of different buffers may meet, so a container
// can be garbage in more than one. The subgraph's table goes with the share, and the list of
// garbage serves as the walk's stack until it is empty. The shares outlive the collection
// (one runs at a time): allocated and freed by each collection, blocks that large made the
// allocator merge the small blocks freed before them, the garbage's among them, and the
// threads then made their next containers the slow way.
struct Share {
    std::vector<const Object*> held;
    size_t dead = 0;
    std::vector<const Object*> garbage;
    Graph graph;
    // Whether a minor walk met an old container: its surviving roots may then lie on a cycle
    // through old ones, and wait for the next full collection as old candidates.
    bool metOld = false;
    // The containers found reachable, and those of them that became old.
    uint64_t live = 0;
    uint64_t promoted = 0;

    std::span<const Object* const> deadRoots() const noexcept { return {held.data(), dead}; }
    std::span<const Object* const> survivors() const noexcept {
        return {held.data() + dead, held.size() - dead};
    }
    void reset() noexcept;
};

// Each thread takes buffers in turn, its own first (a thread's candidates are mostly in its own
// cache), first to hold every buffer's roots and then, once all are held, to examine each
// buffer's subgraph apart. A subgraph examined apart is examined exactly: every candidate it
// meets is held and carries the mark, whichever buffer it belongs to, so a cycle across
// buffers is garbage in each share that reaches it. The members that help share the work with
// the collector (its last holder frees it), so none waits for another that is slow to leave.
// A minor collection holds and examines the young candidates only; a full one all of them.
class Work {
public:
    // Made by the thread that collects, once the last collection's work is done.
    // A full collection expects about `expected` containers reachable, and sizes the subgraph
    // tables for them at once instead of growing them step by step.
    explicit Work(bool minor, uint64_t expected = 0) noexcept;

    // Takes steps until none is left to take; the thread that collects then waits for the
    // helpers' last steps (finish()). Once every share is examined and memory did not run out,
    // each buffer's share claims its garbage, the roots that survived lose their marks (or wait
    // as old candidates) and the buffer is emptied, in steps too.
    void help() noexcept;
    // A helper's part in taking the garbage apart, once the thread that collects has let the
    // buffers go (free()).
    void helpFree() noexcept;
    bool open() const noexcept { return settle_.next.load(std::memory_order_relaxed) < kBuffers; }
    // Waits for every step; false when memory ran out in one, and the buffers are as they were.
    bool finish() noexcept;
    // Once the buffers' locks are let go and the others go on, the garbage is taken apart by
    // the thread that collects and the helpers; answers how many containers were freed.
    uint64_t free() noexcept;
    // The collector's holds, given back when memory ran out before the walk was done: the
    // buffers are still as they were, marks and all, for a later collection.
    void giveBack() noexcept;
    // Once finished: the containers found reachable, and those that became old.
    uint64_t live() const noexcept;
    uint64_t promoted() const noexcept;

private:
    // The steps of one kind, a buffer each: which are taken, how many, how many are done.
    struct Steps {
        std::array<std::atomic<bool>, kBuffers> taken {};
        std::atomic<size_t> next {0};
        std::atomic<size_t> done {0};
    };
    using Shares = std::array<Share, kBuffers>;
    static Shares& shares();

    bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }
    template <class Step> bool take(Steps& steps, Step step) noexcept;
    void waitFor(const Steps& steps) noexcept;
    void hold(size_t i);
    void walk(size_t i);
    void settle(size_t i) noexcept;
    void keepOldCandidates() noexcept;
    void takeGarbageApart() noexcept;
    void takeApart(size_t i) noexcept;

    const bool minor_;
    const uint64_t expected_;
    Shares& shares_ = shares();
    Steps hold_;
    Steps walk_;
    Steps settle_;
    Steps free_;
    std::atomic<uint64_t> freed_ {0};
    std::mutex mu_;
    std::condition_variable changed_;
    // Set, under mu_, once the garbage may be taken apart.
    std::atomic<bool> freeing_ {false};
    std::atomic<bool> failed_ {false};
};

// The work of the collection under way, for the members it stopped: posted once the buffers
// are held, withdrawn once the garbage is freed.
void postWork(const std::shared_ptr<Work>& w);
void withdrawWork() noexcept;
// A member stopped at a check point takes a share of the posted work instead of only waiting;
// returns when none is left to take or the collection ended without posting any.
void helpWithPostedWork() noexcept;
// The collection ended: the stopped members waiting for work stop waiting.
void postedWorkEnded() noexcept;

} // namespace orvek
