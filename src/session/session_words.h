// The words that reach the running task's session.
#pragma once

#include "kernel/run_loop.h"

namespace orvek {

// `sess` ( -- session ): the running task's session, none for a task without one.
void opSess(RunCtx& c);
// `logger` ( -- logger ): the session's logger; a task without a session faults.
void opLogger(RunCtx& c);
// `logAt` ( message value level -- ): logs through the session's logger.
void opLogAt(RunCtx& c);

} // namespace orvek
