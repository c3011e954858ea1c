// What runs when the process ends, whichever way it ends: the hooks that put back what a
// library took from the system (the terminal's mode, device lines, listening sockets, a
// half-written file). A library adds one while it holds such a thing and withdraws it when it
// lets go; a linked library's own hook (LinkedLibrary::atExit) is added once at installation.
//
// Ordering rules:
// - Hooks run in reverse order of adding, each at most once, on every way out: the end of
//   input or `bye`, a terminate signal, a double interrupt, a launch or start-up error, and
//   `exit` (a fallback registered with std::atexit). They run before open writers are flushed
//   and before any static destructor.
// - On a signal they run on the watcher thread while other threads may still be working: a
//   hook takes the same lock as the resource's users, and those never hold it across a wait
//   that could last, so the hook waits at most for one write to finish.
// - A hook is quick and does not start threads or sessions; an exception it raises is ignored.
// - Whoever ends the process first runs the hooks; a second caller waits until they are done.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orvek {

using AtExitId = uint64_t;

// Adds a hook; the id withdraws it (0 is never an id).
AtExitId addAtExit(std::function<void()> hook);
// Withdraws a hook that has not run; nothing for an id already withdrawn or run.
void removeAtExit(AtExitId id) noexcept;
// Runs the hooks, the last added first; later calls do nothing (or wait for the first one).
void runAtExitHooks() noexcept;
// How many hooks wait to run; for tests.
int32_t pendingAtExitHooks() noexcept;

// Work that the program went past as if it were done, still under way on some thread (rows of a
// query left unread, being read to their end so that nothing the query did is undone), for as
// long as this object lives. The end of the program that returns waits for it
// (waitForPassedWork); an exit that cuts it short (a terminate signal, a second interrupt, a
// stop of the threads) says so with the text given and ends with status 1 (passedWorkCut).
class PassedWork {
public:
    explicit PassedWork(std::string cutText);
    ~PassedWork();
    PassedWork(const PassedWork&) = delete;
    PassedWork& operator=(const PassedWork&) = delete;

private:
    uint64_t id_;
};

// Passed work that failed where no task is left to hear of it (rows left unread whose reading
// failed after their task had ended, or outside every task): the end of the program tells it
// as it tells work it cut, so that the program never ends at status 0 with it undone.
void passedWorkFailed(std::string text) noexcept;
// Waits until no passed work is under way.
void waitForPassedWork();
// For whoever ends the process: writes the text of each passed work still under way, once, and
// of each failed one not yet written, to standard error, and gives the status to end with: 1
// when there was any or a failure was noted (noteUnraisedFailure), else the one given.
int passedWorkCut(int status) noexcept;

// A failure that no run can be told of any longer (bytes a file writer could not write out as it
// was let go or at the exit) has been written on standard error: the process ends with status 1.
void noteUnraisedFailure() noexcept;
// Without a lock, for the exit's deadline: whether passed work is under way, failed or a failure
// was noted, any of which makes the status 1.
bool exitOwesFailure() noexcept;

} // namespace orvek
