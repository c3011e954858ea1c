// The words that reach the running task's session: its logger, and logging through it.
#include "session/session_words.h"

#include "kernel/ops.h"
#include "kernel/run_loop.h"
#include "kernel/task.h"
#include "session/session.h"

namespace orvek {

namespace {

Logger& sessionLogger(RunCtx& c, const char* word) {
    if (!c.task || !c.task->session) raisef("%s: nil Task.session", word);
    return *c.task->session->logger();
}

} // namespace

void opSess(RunCtx& c) {
    Session* s = c.task ? c.task->session : nullptr;
    c.ds().push(s ? Value::ofObject(s) : Value::null());
}

void opLogger(RunCtx& c) {
    c.ds().push(Value::ofObject(&sessionLogger(c, "logger")));
}

// ( message value level -- ): operands are popped before the session is asked for, so a
// task without one still loses them, as with every failing word.
void opLogAt(RunCtx& c) {
    const int32_t level = popInt(c.ds());
    const Value value = popValue(c.ds());
    const std::string message = popString(c.ds());
    sessionLogger(c, "logAt").log(level, message, value);
}

} // namespace orvek
