// The compile transaction and the stack depths of a definition typed at the plain prompt.
#include "frontend/prompt_unit.h"

#include "kernel/dictionary_context.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"

namespace orvek {

namespace {

// Inside an interpret island the Compiling bit is clear while the word is still being built,
// so the building stack is asked as well.
bool definitionOpen(Task* task) {
    return task->dc && (task->isCompiling() || task->dc->dict->isBuilding());
}

} // namespace

void PromptUnit::beforeToken(Task* task, RunProvider* rp) {
    // A definition open before this unit saw its first token (text interpreted from inside
    // one) is not the unit's to roll back.
    if (open_ || !task->compilerState) return;
    noted_ = false;
    if (definitionOpen(task)) return;
    mark_ = task->compilerState->currentMark();
    for (int32_t sel = 0; sel < static_cast<int32_t>(depths_.size()); sel++)
        depths_[static_cast<size_t>(sel)] = rp->stackBySelector(sel)->len();
    noted_ = true;
}

// A token that opened a definition makes it a unit from the lengths noted before it ran.
void PromptUnit::promote(Task* task) {
    if (!open_ && noted_ && definitionOpen(task)) open_ = true;
    noted_ = false;
}

void PromptUnit::afterToken(Task* task) {
    promote(task);
    if (open_ && !definitionOpen(task)) open_ = false;
}

void PromptUnit::noteFailure(Task* task) {
    promote(task);
}

// The transaction is begun only now, at the lengths noted when the definition began: while
// it was open, a fault in a word run at compile time would have found a transaction open
// and thrown away the rest of standard input with it, as it does for a source unit.
Error PromptUnit::abandon(Task* task, RunProvider* rp) {
    if (!open_) return nullptr;
    open_ = false;
    Error refused;
    CompilerState& cs = *task->compilerState;
    if (!cs.txnActive) {
        cs.beginTransactionAt(mark_);
        refused = cs.tryRollbackTransaction();
    } else {
        refused = cs.tryRollbackWithin(mark_);
    }
    for (int32_t sel = 0; sel < static_cast<int32_t>(depths_.size()); sel++) {
        ValueStack& s = *rp->stackBySelector(sel);
        while (s.len() > depths_[static_cast<size_t>(sel)])
            (void)s.pop();
    }
    return refused;
}

bool PromptUnit::abandonBroken(Task* task, RunProvider* rp, Error& refused) {
    promote(task);
    if (!open_ || !definitionOpen(task)) {
        afterToken(task);
        return false;
    }
    refused = abandon(task, rp);
    return true;
}

} // namespace orvek
