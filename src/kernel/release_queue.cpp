// The per-thread queue of objects waiting to be deleted, the depth of deletions in progress,
// and Object's deletion, which goes through them.
#include "kernel/release_queue.h"

#include "kernel/cycle_collector.h"
#include "kernel/value.h"

#include <cstdlib>

namespace orvek {

namespace {

// A block of waiting objects; blocks are chained so that the queue grows without moving.
struct Block {
    static constexpr uint32_t kItems = 254;
    Block* next;
    uint32_t used;
    const Object* items[kItems];
};

// Plain data, so that it needs no construction or destruction: deletions run at exit, after
// the thread's other objects are gone.
struct ReleaseState {
    // Deletions in progress on the thread, nested in one another.
    uint32_t depth;
    // Holds alive on the thread.
    uint32_t holds;
    Block* top;
    uint64_t waiting;
};

constinit thread_local ReleaseState tState {0, 0, nullptr, 0};

// Queues the object; false when no memory is left for it.
bool enqueue(ReleaseState& s, const Object* o) noexcept {
    if (!s.top || s.top->used == Block::kItems) {
        auto* b = static_cast<Block*>(std::malloc(sizeof(Block)));
        if (!b) return false;
        b->next = s.top;
        b->used = 0;
        s.top = b;
    }
    s.top->items[s.top->used++] = o;
    s.waiting++;
    return true;
}

// Deletes the waiting objects, each from the caller's depth (one level below the top), until
// none is left, and gives the blocks back.
void drain(ReleaseState& s) noexcept {
    while (Block* b = s.top) {
        if (b->used == 0) {
            s.top = b->next;
            std::free(b);
            continue;
        }
        const Object* o = b->items[--b->used];
        s.waiting--;
        delete o;
    }
}

} // namespace

bool ReleaseQueue::enter(const Object* o) noexcept {
    ReleaseState& s = tState;
    // Without memory for the queue the object is destroyed at once, as it would be without the
    // queue: a deep structure may then exhaust the stack, a shallow one does not.
    if ((s.depth >= kDirectDepth || s.holds > 0) && enqueue(s, o)) return false;
    s.depth++;
    return true;
}

void ReleaseQueue::leave() noexcept {
    ReleaseState& s = tState;
    if (s.depth == 1 && s.holds == 0) drain(s);
    s.depth--;
}

ReleaseQueue::Hold::Hold() noexcept {
    tState.holds++;
}

ReleaseQueue::Hold::~Hold() {
    ReleaseState& s = tState;
    if (--s.holds > 0 || s.depth > 0) return;
    s.depth = 1;
    drain(s);
    s.depth = 0;
}

uint64_t ReleaseQueue::waiting() noexcept {
    return tState.waiting;
}

// The destructor runs by its virtual call, so the whole object goes; the memory goes back the
// way it came, with the alignment of an over-aligned class.
void Object::operator delete(Object* o, std::destroying_delete_t) noexcept {
    if (o->isBuffered()) forgetCycleCandidate(o);
    if (!ReleaseQueue::enter(o)) return;
    o->~Object();
    ::operator delete(o);
    ReleaseQueue::leave();
}

void Object::operator delete(Object* o, std::destroying_delete_t, std::align_val_t al) noexcept {
    if (o->isBuffered()) forgetCycleCandidate(o);
    if (!ReleaseQueue::enter(o)) return;
    o->~Object();
    ::operator delete(o, al);
    ReleaseQueue::leave();
}

} // namespace orvek
