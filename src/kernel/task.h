// A Task is one thread of language execution and compilation; a RunFrame is the handle the
// run loop gives every native operation.
#pragma once

#include "kernel/compiler_state.h"
#include "kernel/force_cell.h"
#include "kernel/module.h"
#include "kernel/task_end.h"
#include "kernel/value.h"
#include "kernel/word.h"

#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace orvek {

class DictionaryContext;
class RunProvider;
class Session;

// The completion queue of one host run: one message, no error or the run's fault.
struct DoneChan {
    bool posted = false;
    Error result;
    void post(Error e) {
        posted = true;
        result = std::move(e);
    }
};

// What the interpreter of a root task does when one of its pips faults first (see Task).
enum class TreeFaultStop : uint8_t { None, Script, Line };

class Task final : public Object {
public:
    Task(std::string name, ModuleID module, DictionaryContext* dc);
    // The ends that can tell what the listeners kept for the task (a pip's, a session's close)
    // come first; what was kept since, for a task freed with no end of its own (a session's,
    // after its close), is told by the end of the program (passedWorkFailed).
    ~Task() override;

    std::string name;
    int32_t ip = 0;
    ModuleID compileModID = 0;
    DictionaryContext* dc = nullptr;
    std::unique_ptr<CompilerState> compilerState;
    Ref<Word> pendingExecWord;
    int32_t pendingExecCS = 0;
    int32_t pendingForceOp = 0;
    bool pendingThrow = false;
    int32_t rsNestFloor = 0;
    DoneChan* doneChan = nullptr;
    int32_t advisoryTimeoutS = 0;
    // The restriction mask. The run reads it while its session may set it from another
    // thread, so it is an atomic word. Hosts set it with setMask, which keeps the bits that
    // running code holds (MaskHold).
    std::atomic<uint32_t> restrict {0};
    // The mask of the task's session itself: without a request's bits or those that running
    // code holds. A pip takes its parent's mask as its session's.
    std::atomic<uint32_t> sessionRestrict {0};
    // Whether the task runs under bits its session lacks: a restricted request, or code of a
    // restricted maker that holds its bits. Such code changes nothing that outlives it.
    // Each load stands alone, so the test costs code that runs within its session's mask no
    // more than two plain loads; a mask set meanwhile is seen by the next test.
    bool restrictedBeyondSession() const noexcept {
        return (restrict.load(std::memory_order_relaxed)
                   & ~sessionRestrict.load(std::memory_order_relaxed))
            != 0;
    }
    // What such a run may still change in the dictionary and tables of its compile context:
    // what they gained since the run began, noted then (markOwnedFromNow) by a request and by a
    // hold of a restricted maker's bits. A pip's covers nothing: it compiles nothing, and may
    // live on after the run that started it. The task's own thread only.
    struct Owned {
        static constexpr int32_t kNone = std::numeric_limits<int32_t>::max();
        const DictionaryContext* dc = nullptr;
        CompileTxnMark from {kNone, kNone, kNone, kNone};
    };
    Owned owned;
    void markOwnedFromNow();
    bool systemMode = false;
    Task* parent = nullptr;
    int32_t pipId = 0;
    std::mutex childrenMu;
    std::map<int32_t, Ref<Object>> children;
    int32_t nextPipID = 0;
    // Live pips below the task. A pip's thread reads its parent before it takes itself off
    // the parent's count: once the count is down the parent's own thread may remove it.
    std::atomic<int64_t> descendantCount {0};
    bool runFinished = false;
    // Set, under childrenMu, when the finished child is taken out of its parent.
    bool reaped = false;
    // The first fault of the tree, kept on its root under faultMu. The guard is armed again
    // when the tree empties, so the first fault of the next generation of pips escalates too.
    std::mutex faultMu;
    bool sessionFaultSeen = false;
    Error sessionFault;
    int32_t sessionFaultPipId = 0;
    // Runs that a fault of the tree leaves alone: the event-loop runner raises it to its own
    // run, so a pip's fault stops the line being served and never the event-loop word.
    std::atomic<int32_t> treeBreakFloor {0};
    // How the task's interpreter answers the first fault of one of its pips: a script ends with
    // that fault, a prompt line stopped by it ends quietly (the pip wrote the report). The
    // interpreter sets it for as long as it runs; the fault waits in treeStopFault (under
    // faultMu) until the interpreter takes it, since the guard above forgets the fault once the
    // tree empties.
    std::atomic<TreeFaultStop> treeFaultStop {TreeFaultStop::None};
    std::atomic<bool> treeStopPending {false};
    Error treeStopFault;
    Value pls;
    Session* session = nullptr;
    // The modules a name is looked up in, the first entry first; null for none. Shared by
    // identity: it may be the session's attached-module list itself.
    Ref<ModuleRefList> currentSearchOrder;
    // The attached-module list of the task's session, the object the session holds as its
    // modules (read only while `session` is set); child tasks take their parent's.
    Ref<ModuleRefList> sessionModules;

    // The forced-operation word of the innermost active run. The task keeps one word for all
    // its runs: a nested run saves the outer run's word and puts it back when it ends.
    ForceCell& forceCell() noexcept { return force_; }
    // Stops the innermost active run at its next check point and ends the wait it may be in.
    // Safe from any thread; with no run active nothing happens, so a late break is harmless.
    void breakRun();
    // Stops the active run and every later one at its first check point: for the pips of a
    // failed tree, whose thread may not have started its run yet.
    void stopForGood();
    // Publishes the first fault of the task's tree while no run of the task can start or end:
    // `publish` is given the number of active runs and says whether they stop. A run that
    // starts while the fault waits for the interpreter (treeStopPending) stops at once too, so
    // a fault that lands between two runs is never missed by the second.
    void stopRunsForTreeFault(const std::function<bool(int32_t active)>& publish);
    bool stoppedForGood();
    bool stopRequested() const noexcept { return force_.stopRequested(); }
    // How many runs of the task a break has ended so far; the task's own thread only.
    uint32_t breaksTaken() const noexcept { return force_.breaksTaken(); }
    // The stop token of the innermost active run, for waits that a break must end; a token
    // that never stops outside runs. The task's own thread only.
    std::stop_token stopToken();
    // How many runs are active on the task, nested ones included.
    int32_t activeRuns() const noexcept { return activeRuns_.load(std::memory_order_acquire); }
    Value getPls();
    void removePip(int32_t id);
    // The pip fault that the interpreter is to stop on, or null; taking it clears it.
    Error takeTreeStopFault();
    bool treeStopIsPending() const noexcept {
        return treeStopPending.load(std::memory_order_acquire);
    }
    // Clears a pending or forced throw (opcode 189).
    void clearPendingThrow();
    // Files a listener to be told when the task ends; filing one that is filed already does
    // nothing. False once the task has ended: nothing is filed, and the caller takes what the
    // task held back itself. A listener that is gone by then is skipped.
    bool listenForEnd(std::weak_ptr<TaskEndListener> listener);
    // The task runs no more code: a pip whose run is over, or a task being freed. Tells each
    // listener once, on this thread, without any lock of the task held; the answer is what
    // they kept for the task's next statement, joined, which the caller tells instead.
    Error end();
    // The task, a root, ends with its tree (its session closes): inside a last run of the task
    // on this thread, each listener finishes what it still does for the tree (see
    // TaskEndListener::treeEnding); the answer is what that owes, joined.
    Error endTree();
    // Sets the mask that the task's session (or its request) gives it; bits held by running
    // code stay on top of it until their holder ends.
    void setMask(uint32_t base);
    bool isCompiling() const;

    std::string hostTypeName() const override { return "Task"; }

private:
    friend class RunActivation;
    friend class MaskHold;
    // Guards the two below and every store of restrict made through them: the session sets the
    // mask from its thread while the task's own thread holds and releases bits.
    std::mutex maskMu_;
    uint32_t baseMask_ = 0;
    uint32_t heldBits_ = 0;
    // Orders breaks against the start and end of runs, so that a break reaches the run that is
    // innermost when it arrives and never one that has ended.
    std::mutex runMu_;
    ForceCell force_;
    // Made on the first wait of a run; empty until then.
    std::stop_source runStop_ {std::nostopstate};
    std::atomic<int32_t> activeRuns_ {0};
    // Set once by stopForGood, under runMu_.
    bool stoppedForGood_ = false;
    // Guards the two below.
    std::mutex endMu_;
    bool ended_ = false;
    std::vector<std::weak_ptr<TaskEndListener>> endListeners_;
};

// The interpreter's answer to a pip's first fault, set on its task for the lifetime of this
// object; a fault left from before or untaken at the end is dropped.
class TreeFaultStopScope {
public:
    TreeFaultStopScope(Task& task, TreeFaultStop how);
    ~TreeFaultStopScope();
    TreeFaultStopScope(const TreeFaultStopScope&) = delete;
    TreeFaultStopScope& operator=(const TreeFaultStopScope&) = delete;

private:
    Task& task_;
    TreeFaultStop saved_;
};

// A run active on its task, for the lifetime of this object. The run starts with a clear
// forced-operation word and a stop source of its own, except that a break waiting for the
// run it nests in stops it as well; when it ends, the outer run's word and source come back.
class RunActivation {
public:
    explicit RunActivation(Task& task);
    ~RunActivation();
    RunActivation(const RunActivation&) = delete;
    RunActivation& operator=(const RunActivation&) = delete;

private:
    Task& task_;
    uint32_t savedWord_;
    std::stop_source savedStop_;
    Task* savedThreadTask_;
};

// The task whose run is innermost on the calling thread, or null outside runs: what a wait deep
// in a library asks for the stop token of the run it holds up.
Task* threadRunTask() noexcept;
// The mask of that task, or outside runs of the task of a MakerTaskScope, or 0: what a word, a
// code or data cell, a method reference or an event source made now is made under.
uint32_t makerMask() noexcept;

// Makes the task the one whose mask what this thread makes outside any run is made under, for
// the lifetime of this object: the interpreter of a session's text compiles between runs, and
// the cells it lays down are that task's (makerMask). A run, or a ThreadTaskScope, on the
// thread comes first. Nothing else of the thread's run state changes.
class MakerTaskScope {
public:
    explicit MakerTaskScope(const Task& task);
    ~MakerTaskScope();
    MakerTaskScope(const MakerTaskScope&) = delete;
    MakerTaskScope& operator=(const MakerTaskScope&) = delete;

private:
    const Task* saved_;
};

// Makes the task the one whose code runs on this thread for the lifetime of this object, for
// work done outside a run: a member path walked at the prompt makes words, references and
// event sources as the task's, under its mask and for its session.
class ThreadTaskScope {
public:
    explicit ThreadTaskScope(Task& task);
    ~ThreadTaskScope();
    ThreadTaskScope(const ThreadTaskScope&) = delete;
    ThreadTaskScope& operator=(const ThreadTaskScope&) = delete;

private:
    Task* saved_;
};

// The task's search order and attached-module list, put back when this object ends, on the
// task's own thread: a run beyond its session (a restricted request, the outermost hold of a
// restricted maker's bits) keeps what its `using`, `using-default` and `import` change for its
// own run, and the session's next run resolves names as before. `import` in such a run
// attaches to copies of the lists (privateSearchLists), never to the session's own.
class SearchOrderScope {
public:
    explicit SearchOrderScope(Task& task);
    ~SearchOrderScope();
    SearchOrderScope(const SearchOrderScope&) = delete;
    SearchOrderScope& operator=(const SearchOrderScope&) = delete;

private:
    Task& task_;
    Ref<ModuleRefList> order_;
    Ref<ModuleRefList> attached_;
};

// Gives the task copies of its attached-module list and search order (one copy when they are
// the same list), which it may then change without changing what others share.
void privateSearchLists(Task& task);

// The search order and attached-module list of a session's task as they were before each raise
// of the session's mask whose bits the mask still holds: what code under a raised session mask
// changes of them lasts while the mask stays raised, and the first run once the mask is lowered
// finds them as they were when it was raised. Only the holder of the session's run claim uses
// it, at the start of its run, so no run of the task is active then.
class RaisedSearchLists {
public:
    // Brings the task's lists to the session's mask: back to what they were before each raise
    // whose bits the mask no longer holds, then, when the mask holds bits that the lists were
    // not settled under, kept as they are for the lowering and given to the task as copies,
    // which the code under the raised mask may change in place (an import appends).
    void settle(Task& task, uint32_t sessionMask);

private:
    struct Kept {
        uint32_t mask;
        Ref<ModuleRefList> order;
        Ref<ModuleRefList> attached;
    };
    // The innermost raise last; each entry is the lists and the mask before that raise.
    std::vector<Kept> kept_;
    // The session mask that the task's lists were last settled under.
    uint32_t mask_ = 0;
};

// Adds bits to the task's mask for the lifetime of this object, on the task's own thread: code
// made under a narrower mask (a method reference, an event's handler) runs under its bits
// whoever runs it. Holds nest; a mask the session sets meanwhile keeps them. The outermost hold
// keeps the search order for its run (SearchOrderScope).
class MaskHold {
public:
    MaskHold(Task& task, uint32_t bits);
    ~MaskHold();
    MaskHold(const MaskHold&) = delete;
    MaskHold& operator=(const MaskHold&) = delete;

private:
    Task& task_;
    uint32_t savedHeld_;
    Task::Owned savedOwned_;
    std::optional<SearchOrderScope> search_;
};

// A step of the interpreter that calls host code outside any run (a member called by a compound
// token at the prompt or at the top of a script) counts as a run of the task while it lasts, so
// that a break ends the wait it may be in. What fails while that break waits to be taken was
// ended by it, and a break still waiting when the step returns is taken then: the step ends
// quietly, as a broken word does, and counts among the breaks taken.
Error runBreakableStep(Task& task, const std::function<Error()>& step);

class RunFrame {
public:
    Task* task = nullptr;
    RunProvider* rp = nullptr;
    int32_t* subCode = nullptr;
    ForceCell* forceOp = nullptr;

    void setExec(uint32_t xt);
    void setInterrupt(int32_t first, int32_t second);
    bool breakRequested() const;
    int32_t advisoryTimeoutS() const { return task ? task->advisoryTimeoutS : 0; }
};

Ref<Task> newTaskForModule(std::string name, ModuleID module, DictionaryContext* dc);
// The task of module 1, the global context, in system mode.
Ref<Task> createCoreTask();

} // namespace orvek
