// The bound on the steps of an exit: once armed, the process ends at most kExitStepsLimitMs
// later, whatever its threads hold, so an exit hook, a flush or the wait for a thread that waits
// on a lock or a thread that never lets go cannot keep it alive.
#pragma once

#include <string_view>

namespace orvek {

// How long the steps of an exit may take before the process ends without them.
inline constexpr int kExitStepsLimitMs = 3000;

// From now on the process ends with the status at most kExitStepsLimitMs later. At the deadline
// the notice is written if the steps did not write it, a line on standard error says the steps
// were cut short, and the status is 1 when work the program went past as done was still under
// way or a failure was told at the exit (process_exit.h). The first call arms it; later calls
// change nothing.
void armExitDeadline(int status, std::string_view notice) noexcept;
// Withdraws the deadline once the steps of a normal end are done.
void disarmExitDeadline() noexcept;
// Writes the notice of the way out on standard output, once, whether the steps or the deadline
// get there first.
void writeExitNotice(std::string_view notice) noexcept;

// Writes the whole text to the descriptor with nothing but write(2), as a signal handler or a
// step of the exit may, where another thread may hold the locks of the program's streams.
void writeUnbuffered(int fd, std::string_view text) noexcept;

// A step of the exit with a bound of its own (the settling of writes in place, which waits only
// while they move and no longer than its own limit): while it lives the deadline holds off, and
// once it ends the deadline counts its whole limit again, for the steps after it.
class ExitStepWithOwnBound {
public:
    ExitStepWithOwnBound() noexcept;
    ~ExitStepWithOwnBound();
    ExitStepWithOwnBound(const ExitStepWithOwnBound&) = delete;
    ExitStepWithOwnBound& operator=(const ExitStepWithOwnBound&) = delete;
};

} // namespace orvek
