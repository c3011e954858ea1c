// Frees heap objects without one native call per level of nesting, so that dropping a list
// nested a million deep or a long chain of records takes the stack of a few dozen levels only,
// on every thread and at exit.
#pragma once

#include <cstdint>

namespace orvek {

class Object;

// Each thread destroys objects at once while its deletions in progress are nested shallowly;
// one nested deeper waits in the thread's queue, and the outermost deletion in progress
// deletes what waits there before it returns, each object again from the top of the nesting.
// A program therefore sees every object gone by the time the release that started it all
// returns, as with plain recursion. The queue asks for memory only when a structure is deeper
// than the limit, and gives it back once drained. Object's deletion (its destroying operator
// delete) is the one caller of enter and leave.
class ReleaseQueue {
public:
    // How deep deletions nest before they wait: deep enough that the plain recursion of common
    // structures never meets the queue, shallow enough that the frames fit any thread's stack.
    static constexpr uint32_t kDirectDepth = 32;

    // Before an object is destroyed: true when it is to be destroyed now (then leave follows
    // once it is freed), false when it was queued instead, to be deleted again from the queue.
    static bool enter(const Object* o) noexcept;
    static void leave() noexcept;

    // While a Hold lives on a thread, every object deleted there waits in the queue instead
    // of being destroyed; the last Hold to end deletes them all (or leaves them to the deletion
    // in progress around it). Code that gives up many references while it still walks the
    // objects behind them holds their destruction back this way.
    class Hold {
    public:
        Hold() noexcept;
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };

    // Objects waiting on the calling thread; 0 outside a deletion in progress or a Hold.
    static uint64_t waiting() noexcept;
};

} // namespace orvek
