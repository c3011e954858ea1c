// Keeps the cycle collector alone with the language's values: the threads that may touch them
// (members) stop at a run's check point or inside a wait while a collection examines its
// subgraph, and no thread becomes a member meanwhile.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvek {

class Task;

// What a member stopped at a check point does for the collection before it waits for its end,
// and what stops it doing so once the collection ends: the collector's to give.
struct CollectorHelp {
    void (*whileStopped)() noexcept = nullptr;
    void (*ended)() noexcept = nullptr;
};

class CollectorGate {
public:
    // How long a collection waits for every member to stop before it gives up and leaves its
    // candidates for a later one: a member busy in a long native step (a sort, a query, a
    // child program waited for without a marked wait) holds it back no longer than this.
    static constexpr std::chrono::milliseconds kStopLimit {50};

    // A service thread is a member for its whole function, since it may hold and change values
    // outside any run.
    static void enterServiceThread() noexcept;
    static void leaveServiceThread() noexcept;
    // Every run activation, innermost task first: any other thread is a member while inside a
    // run. The beginning and end of a nested run are stopping places too, since the native word
    // that runs language code already counts what it keeps across it.
    static void enterRun(Task* task) noexcept;
    static void leaveRun(Task* outer) noexcept;
    // Makes what enterRun needs of the calling thread (its slot, once per thread), so that a
    // run with no memory for it fails with std::bad_alloc before it begins, not in enterRun.
    static void prepareRun();
    // The run loop's check point, after stopAll asked this thread to stop.
    static void stopAtCheckPoint() noexcept;

    // Asks every other member to stop and waits until each has, up to `limit`; false (and
    // nothing held back) when one did not, or when another collection is under way. Until
    // resumeAll, the stopped members run the help.
    static bool stopAll(CollectorHelp help = {}, std::chrono::milliseconds limit = kStopLimit);
    static void resumeAll() noexcept;
    // Whether the calling thread is a member.
    static bool isMember() noexcept;
    // Whether the calling thread is inside a StoppedWait, counted stopped: it must not collect
    // there, since a collection would then take it for stopped as well as its own.
    static bool inStoppedWait() noexcept;
    // Whether a collection holds, or is stopping, the members.
    static bool collecting() noexcept;
    // The members that were running, not waiting, when the collection under way asked them to
    // stop, its own thread among them: the threads that take part in its work.
    static int32_t runningAtStop() noexcept;
};

// A wait in which the calling thread touches no container: while it lasts, a member counts as
// stopped, and if a collection is under way when the wait ends, the thread waits for it before
// it goes on. Nested waits count once. Outside members it does nothing.
class StoppedWait {
public:
    StoppedWait() noexcept;
    ~StoppedWait();
    StoppedWait(const StoppedWait&) = delete;
    StoppedWait& operator=(const StoppedWait&) = delete;

private:
    bool counted_ = false;
};

} // namespace orvek
