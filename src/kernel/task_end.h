// What is told when a task ends, apart from the task itself, so that a library holding
// something of a task needs no more of the kernel than this.
#pragma once

#include "kernel/error.h"

#include <stop_token>

namespace orvek {

class Task;

// A holder of something that belongs to a task until the task lets it go, such as a database
// connection inside the task's transaction, told when the task can run no more code so that
// it takes the thing back at once. It is told on the thread that ends the task, which may be
// any thread, and must neither throw nor wait for the task. What it kept to tell the task at
// its next statement (a failure met after the task had gone past it) is its answer, for whoever
// ends the task to tell, since no next statement will come.
class TaskEndListener {
public:
    virtual Error taskEnded(const Task& task) noexcept = 0;
    // The tree of the root task ends (its session closes), inside a last run of the root on the
    // thread that closes it: work the listener still does for the tasks of the tree that they
    // went past as if done (rows of a query left unread) is finished now, waiting as any wait
    // of that run does (the token is its stop), so that its break ends it. What that owes them
    // is the answer.
    virtual Error treeEnding(const Task& root, const std::stop_token& st) {
        (void)root;
        (void)st;
        return nullptr;
    }

protected:
    ~TaskEndListener() = default;
};

} // namespace orvek
