// The event-loop runner: runs the language's event-loop word on a task and its provider pass
// after pass. A fault is reported and the word runs again from a warm reset; a restart
// request resets and runs it again without a report; a normal return ends the runner.
#pragma once

#include "kernel/error.h"

#include <string_view>

namespace orvek {

class Task;
class RunProvider;

// "eventloop restart after nested interpret fault": the terminal interface raises it inside
// the running event-loop word after a line it interpreted for the user failed.
const Error& errEventLoopRestart();

// Runs the word (empty: "guiRoot") until it returns. The error is returned only when the word
// cannot be run: "RunEventLoopSession: missing colon word %s (compile host trampoline first)".
// Faults of the tree's pips never stop the word itself, only a line it runs.
Error runEventLoopSession(Task* task, RunProvider* rp, std::string_view name);

} // namespace orvek
