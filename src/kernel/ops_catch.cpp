// Catch marks and throw: a throw unwinds colon frames of the current run until one holds a
// catch mark, puts the six value stacks back as they were at the try, and pushes the text.
#include "kernel/catch_throw.h"
#include "kernel/linked_library.h"
#include "kernel/ops.h"
#include "kernel/run_loop.h"

namespace orvek {

namespace {

std::array<ValueStack*, 6> valueStacks(RunProvider* rp) {
    return {&rp->dataStack, &rp->tempStack, &rp->xStack, &rp->yStack, &rp->zStack, &rp->oStack};
}

void opPushCatchMark(RunCtx& c) {
    const int32_t operandIdx = c.ip;
    const int32_t off = c.readOperand();
    pushCatchMark(c.rp, relativeJumpTarget(operandIdx + 1, off));
}

void opDropCatchMark(RunCtx& c) {
    // A spent mark counts too, so after a caught throw this takes that placeholder and not an
    // outer mark of the same frame.
    ColonFrameMark& f = c.rp->returnStack.peek();
    if (f.getCatchMark()) f.popCatchMark();
}

void opThrow(RunCtx& c) {
    runOpThrow(c);
}

constexpr OpHandlerRow kCatchOps[] = {
    {Op::PushCatchMark, opPushCatchMark},
    {Op::DropCatchMark, opDropCatchMark},
    {Op::Throw, opThrow},
};
constexpr LinkedLibrary kCatchWords {"kernel/catch", Library::Core, {}, kCatchOps, {}};

} // namespace

ORVEK_LINKED_LIBRARY(kCatchWords)

void pushCatchMark(RunProvider* rp, int32_t catchIP) {
    ColonFrameMark& f = ensureInnermostColonFrameMark(rp->returnStack);
    auto mark = std::make_shared<CatchMark>();
    // Lengths are enough for what the frame holds, since a catch only cuts it back; the value
    // stacks need snapshots, because items present at the try may be popped before the throw.
    mark->itersLen = f.itersLen();
    mark->switchLen = f.switchLen();
    mark->ctxMarksLen = f.ctxMarksLen();
    auto stacks = valueStacks(rp);
    for (size_t i = 0; i < 6; i++)
        mark->snaps[i] = stacks[i]->snapshotItems();
    mark->catchIP = catchIP;
    f.pushCatchMark(std::move(mark));
}

void restoreValueStacks(RunProvider* rp, const std::array<std::vector<Value>, 6>& snaps) {
    // Snapshots match by position, so this order must be the one pushCatchMark used.
    auto stacks = valueStacks(rp);
    for (size_t i = 0; i < 6; i++)
        stacks[i]->restoreItems(snaps[i]);
}

// The frames of this run lie above the task's nest floor; the bottom one is searched but
// never left, and frames of an outer run are not searched.
void runOpThrow(RunCtx& c) {
    ValueStack& ds = c.ds();
    if (ds.empty()) raise("throw: empty data stack");
    // The text leaves the stack before the restore and returns after it: with 1 2 at the try and 1
    // 2 7 "bad" at the throw, the catch code finds 1 2 "bad".
    Value text = ds.pop();
    if (!text.isStr()) raisef("throw: TOS is %T, want String", text);
    const int32_t nestFloor = c.task ? c.task->rsNestFloor : 0;
    // With a nest floor of 0 this is 1: the last frame is searched, then the throw fails instead
    // of unnesting it.
    const int32_t floor = std::max(nestFloor, 1);
    ReturnStack& rs = c.rp->returnStack;
    // The flag is cleared before raise, which does not return; left set, it would make the next
    // throwFromHost take the top of the data stack for an earlier message.
    auto fail = [&]() {
        if (c.task) c.task->clearPendingThrow();
        raise(std::string(text.asStr()));
    };
    for (;;) {
        if (rs.len() == 0 || rs.len() <= nestFloor) fail();
        ColonFrameMark& f = rs.peek();
        // A spent mark stands for a try that has already caught, so a new throw drops it and
        // searches on, first in this same frame.
        if (CatchMark* top = f.getCatchMark(); top && top->spent) {
            f.popCatchMark();
            continue;
        }
        if (f.getCatchMark()) {
            std::shared_ptr<CatchMark> m = f.popCatchMark();
            restoreValueStacks(c.rp, m->snaps);
            f.truncateItersTo(m->itersLen);
            f.truncateSwitchTargetsTo(m->switchLen);
            f.truncateCtxMarksTo(m->ctxMarksLen);
            f.clearSubRets();
            auto spent = std::make_shared<CatchMark>();
            spent->spent = true;
            f.pushCatchMark(std::move(spent));
            if (c.task) c.task->clearPendingThrow();
            c.jumpTo(m->catchIP);
            ds.push(std::move(text));
            return;
        }
        if (rs.len() <= floor) fail();
        c.unnest();
    }
}

// Nothing unwinds here: the message goes on the data stack and Op::Throw is armed, leaving the
// search for a mark to runOpThrow.
void throwFromHost(std::string_view message, RunFrame* frame) {
    if (!frame || !frame->rp) raise("Throw: nil RunFrame");
    Task* task = frame->task;
    constexpr int32_t kThrow = op(Op::Throw);
    const bool pending = (task && task->pendingThrow)
        || (frame->forceOp && frame->forceOp->forced() == kThrow)
        || (task && task->forceCell().forced() == kThrow);
    ValueStack& ds = frame->rp->dataStack;
    if (!pending) {
        ds.push(Value::ofStr(message));
        if (frame->forceOp) {
            frame->forceOp->force(kThrow);
        } else if (task) {
            task->pendingForceOp = kThrow;
        } else {
            raise("Throw: no ForceOp or Task to arm OpThrow");
        }
        if (task) task->pendingThrow = true;
        return;
    }
    // The throw is already armed, so only its text changes: "b" after "a" becomes "b", a line
    // break and "  caused by: a".
    Value prev = ds.pop();
    if (!prev.isStr()) raisef("Throw: pending throw but DS TOS is %T, want String", prev);
    ds.push(Value::ofStr(std::string(message) + "\n  caused by: " + std::string(prev.asStr())));
}

} // namespace orvek
