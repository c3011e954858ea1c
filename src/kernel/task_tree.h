// The tree of child tasks (pips) under a root task: making a child, removing it once its run
// and its own children have ended, the lock of the shared context while any child lives, and
// the first fault of the tree, which stops every pip and the root's current line.
#pragma once

#include "kernel/task.h"

namespace orvek {

class RunProvider;

// A child task as its parent knows it: the number the parent gave it and the task.
class Pip final : public Object {
public:
    Pip(int32_t pipId, Ref<Task> child)
        : id(pipId)
        , task(std::move(child)) { }
    const int32_t id;
    const Ref<Task> task;

    std::string hostTypeName() const override { return "Pip"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

// "Pip.ID: nil Pip" for a null handle.
int32_t pipID(const Pip* p);

// The word an execution token names, in the task's own context for a plain ordinal.
Word* wordFromXT(Task* task, uint32_t xt);

// A new child of the parent, entered in the tree and counted by every ancestor. It shares the
// parent's context, module, mask, session and search order and gets a compile state of its own.
Ref<Pip> createSubTask(Task* parent);

// Marks the child's run as ended and removes it when nothing of it is left.
void notePipRunFinished(Task* child);
// Takes a child whose run never started out of the tree again (its thread could not start):
// the counts, the context's lock and the parent's next pip number are as before it was made.
void abandonSubTask(Task* child);
// Removes a child whose run has ended and whose own children are gone, then its parent in turn
// when that was the parent's last descendant. A root is never removed.
void tryReap(Task* task);

// The root of the task's tree (the task itself for a root).
Task* rootTaskOf(Task* task) noexcept;

// Records the first fault of the tree on its root, stops every pip and the root's current line
// and, for a pip, writes the report through the pip's provider. Later faults go no further.
void escalateFaultUp(Task* task, const Error& fault, RunProvider* rp);
// Stops the runs of every pip below the task, at their next step and any wait they are in.
void propagateFaultDown(Task* task);

} // namespace orvek
