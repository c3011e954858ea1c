// What the process would leave behind if it ended in the middle of its work: the process groups
// of child programs still running, the hidden temporary files and the new files of whole-file
// writes under way, and files half written in place. Every way out ends those groups, lets
// those writes in place settle, and removes those files.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

namespace orvek {

// Makes a temporary file from the template (ending in "XXXXXX", which mkostemp fills) and
// enrols it, as one step that no exit comes between; the descriptor, or -1 with errno set
// (ECANCELED once the exit has cleaned up).
int createEnrolledTemporary(std::string& pathTemplate);
// Creates the file at the path, which must not exist yet (0666 less the creation mask, opened
// for writing with the extra flags), and enrols it the same way: until it is kept, an exit
// removes it, so that the name never holds a file cut short.
int createEnrolledFile(const std::string& path, int flags);
// Renames an enrolled temporary over the target and withdraws it, as one step; false with
// errno set when the rename failed, and the temporary is still enrolled.
bool renameEnrolledTemporary(const std::string& temporary, const std::string& target);
// Removes an enrolled file and withdraws it. A path that names another file by now (one that
// a rename put in its place) is left to that file.
void removeEnrolledFile(const std::string& path) noexcept;
// Withdraws an enrolled file that is to stay, leaving it where it is; false when it was no
// longer enrolled: the exit has removed it.
bool keepEnrolledFile(const std::string& path) noexcept;

// A write over a file's own bytes under way, from before its old bytes are copied aside until
// the new bytes or the old ones stand whole again. An exit asks it to settle and waits for it
// (see endLeftoversForExit); the writer asks between blocks whether it must.
class InPlaceWrite {
public:
    // Enrols the write of the target, whose old bytes the enrolled file `kept` holds (empty
    // when they could not be kept).
    InPlaceWrite(std::string target, std::string kept);
    // Withdraws the write and tells an exit that waits for it.
    ~InPlaceWrite();
    InPlaceWrite(const InPlaceWrite&) = delete;
    InPlaceWrite& operator=(const InPlaceWrite&) = delete;

    // False, with nothing enrolled, once the exit has cleaned up.
    bool enrolled() const noexcept { return enrolled_; }
    // Whether an exit waits for the write to settle: to go on to its end, or to put the old
    // bytes back, whichever moves fewer of them.
    bool exitWaits() const noexcept { return exitWaits_.load(std::memory_order_acquire); }
    // Tells a waiting exit that a block moved, so that it does not take the write for stuck.
    static void moved() noexcept;

    // The exit's side.
    void askToSettle() noexcept { exitWaits_.store(true, std::memory_order_release); }
    const std::string& target() const noexcept { return target_; }
    const std::string& kept() const noexcept { return kept_; }

private:
    std::string target_, kept_;
    bool enrolled_ = false;
    std::atomic<bool> exitWaits_ {false};
};

// Starts a child through spawn (posix_spawn's result, the child's process id in pid) and enrols
// the process group it leads, as one step that no exit comes between; ECANCELED, and nothing
// started, once the exit has cleaned up.
int spawnEnrolledChild(const std::function<int(pid_t& pid)>& spawn, pid_t& pid);
// Withdraws the group; the caller does so before it reaps the child, whose id names the group.
void withdrawChildGroup(pid_t group) noexcept;

// A write in place that moves no block for this long is stuck: a device that no longer answers
// (a server gone, a card pulled).
constexpr std::chrono::seconds kStuckWriteAfter {5};
// The longest an exit waits for writes in place that still move: well inside the time a
// service manager gives a stopping service before it kills it.
constexpr std::chrono::seconds kExitSettleLimit {60};

// Kills every enrolled group, waits for the writes in place under way to settle, and removes
// every enrolled file. The wait ends when every write has settled, when none has moved a block
// for kStuckWriteAfter, or after kExitSettleLimit; a write that has not settled by then keeps
// the copy of its old bytes, which the exit names on standard error. The process is ending: from
// then on a thread that goes on working starts no child, makes no file and begins no write in
// place. The exit handler, installed with the first enrolment, calls this at a normal end.
void endLeftoversForExit() noexcept;

} // namespace orvek
