// What the process would leave behind if it ended in the middle of its work: the process groups
// of child programs still running and the hidden temporary files of whole-file writes under way.
// Every way out ends those groups and removes those files.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace orvek {

// Makes a temporary file from the template (ending in "XXXXXX", which mkostemp fills) and
// enrols it, as one step that no exit comes between; the descriptor, or -1 with errno set
// (ECANCELED once the exit has cleaned up).
int createEnrolledTemporary(std::string& pathTemplate);
// Renames an enrolled temporary over the target and withdraws it, as one step; false with
// errno set when the rename failed, and the temporary is still enrolled.
bool renameEnrolledTemporary(const std::string& temporary, const std::string& target);
// Removes an enrolled temporary and withdraws it.
void removeEnrolledTemporary(const std::string& temporary) noexcept;
// Withdraws an enrolled temporary that must outlive the process, leaving it where it is; false
// when the exit has already cleaned up, and the temporary is gone.
bool withdrawEnrolledTemporary(const std::string& temporary) noexcept;

// Starts a child through spawn (posix_spawn's result, the child's process id in pid) and enrols
// the process group it leads, as one step that no exit comes between; ECANCELED, and nothing
// started, once the exit has cleaned up.
int spawnEnrolledChild(const std::function<int(pid_t& pid)>& spawn, pid_t& pid);
// Withdraws the group; the caller does so before it reaps the child, whose id names the group.
void withdrawChildGroup(pid_t group) noexcept;

// Kills every enrolled group and removes every enrolled temporary. The process is ending: from
// then on a thread that goes on working starts no child and makes no temporary. The exit
// handler, installed with the first enrolment, calls this at a normal end.
void endLeftoversForExit() noexcept;

} // namespace orvek
