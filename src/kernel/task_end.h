// What is told when a task ends, apart from the task itself, so that a library holding
// something of a task needs no more of the kernel than this.
#pragma once

namespace orvek {

class Task;

// A holder of something that belongs to a task until the task lets it go, such as a database
// connection inside the task's transaction, told when the task can run no more code so that
// it takes the thing back at once. It is told on the thread that ends the task, which may be
// any thread, and must neither throw nor wait for the task.
class TaskEndListener {
public:
    virtual void taskEnded(const Task& task) noexcept = 0;

protected:
    ~TaskEndListener() = default;
};

} // namespace orvek
