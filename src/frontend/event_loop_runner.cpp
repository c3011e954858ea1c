// The event-loop runner.
#include "frontend/event_loop_runner.h"

#include "frontend/interpret.h"
#include "kernel/colon_frame.h"
#include "kernel/fault_report.h"
#include "kernel/modules.h"
#include "kernel/run_loop.h"

namespace orvek {

namespace {

class EventLoopRestart final : public ErrorNode {
public:
    EventLoopRestart()
        : ErrorNode("eventloop restart after nested interpret fault") { }
    ErrorKind kind() const noexcept override { return ErrorKind::EventLoopRestart; }
};

enum class PassEnd { Returned, Broken, Faulted };

// One pass: the word as the pending word of a run that starts at the stop cell, so that its
// frame returns there; run directly, so that a fault comes back raised. A break stops the pass with
// the word's frames still on the return stack, which tells it from the word returning.
PassEnd runPass(Task* task, RunProvider* rp, Word* word, Error& fault) {
    const int32_t depth = rp->returnStack.len();
    try {
        task->pendingExecWord = Ref<Word>(word);
        task->ip = kStopCell;
        run(task, rp);
    } catch (const Fault& f) {
        fault = f.asError();
        return PassEnd::Faulted;
    } catch (const std::bad_alloc&) {
        fault = errOutOfMemory();
        return PassEnd::Faulted;
    }
    return rp->returnStack.len() > depth ? PassEnd::Broken : PassEnd::Returned;
}

// Keeps a pip's fault from stopping the event-loop word while the guard lives.
class TreeBreakFloor {
public:
    explicit TreeBreakFloor(Task* task)
        : task_(task)
        , saved_(task->treeBreakFloor.exchange(task->activeRuns() + 1)) { }
    ~TreeBreakFloor() { task_->treeBreakFloor.store(saved_); }
    TreeBreakFloor(const TreeBreakFloor&) = delete;
    TreeBreakFloor& operator=(const TreeBreakFloor&) = delete;

private:
    Task* task_;
    int32_t saved_;
};

} // namespace

const Error& errEventLoopRestart() {
    static const Error e = std::make_shared<EventLoopRestart>();
    return e;
}

Error runEventLoopSession(Task* task, RunProvider* rp, std::string_view name) {
    if (!task || !rp) return makeError("RunEventLoopSession: nil Task or RunProvider");
    const std::string wordName = name.empty() ? std::string("guiRoot") : std::string(name);
    rp->withTaskFindScope(task);
    Word* word = nullptr;
    try {
        word = findNameInTask(task, rp, wordName).word;
    } catch (const Fault& refused) {
        // A look-up refused by the task's mask gives the refusal's own text.
        return refused.asError();
    }
    // A variable or constant is a colon word of the Defined kind, not a body to run.
    if (!word || !word->isColon() || word->has(WordFlag::Defined) || word->colonCode < 0) {
        return makeError("RunEventLoopSession: missing colon word " + wordName
            + " (compile host trampoline first)");
    }
    TreeBreakFloor floor(task);
    for (;;) {
        Error fault;
        const PassEnd end = runPass(task, rp, word, fault);
        // A task stopped for good runs nothing more: every new pass would end at once.
        if (end == PassEnd::Returned || task->stoppedForGood()) return nullptr;
        // A break of the word itself: the loop goes on serving events, from a clean start.
        if (end == PassEnd::Broken || fault->kind() == ErrorKind::EventLoopRestart) {
            warmBootReset(task, rp);
            continue;
        }
        // A report that finds no memory is lost alone: the loop serves on.
        RunFaultPtr report
            = captureRunFaultOrOutOfMemory(task, rp, fault->text(), rp->lastOp, rp->lastIP);
        warmBootReset(task, rp);
        try {
            writeRunFaultReport(rp, report);
        } catch (const std::bad_alloc&) { }
    }
}

} // namespace orvek
