// Tasks: construction, breaks, the private object store and the run-frame requests.
#include "kernel/task.h"

#include "kernel/axiom_table.h"
#include "kernel/collector_gate.h"
#include "kernel/core_hooks.h"
#include "kernel/dictionary_context.h"
#include "kernel/modules.h"
#include "kernel/process_exit.h"
#include "kernel/run_provider.h"

#include <utility>

namespace orvek {

Task::Task(std::string n, ModuleID module, DictionaryContext* context)
    : name(std::move(n))
    , compileModID(module)
    , dc(context)
    , compilerState(std::make_unique<CompilerState>(context)) { }

void Task::breakRun() {
    std::lock_guard lock(runMu_);
    if (activeRuns_.load(std::memory_order_relaxed) == 0) return;
    force_.requestStop();
    if (runStop_.stop_possible()) runStop_.request_stop();
}

void Task::stopForGood() {
    std::lock_guard lock(runMu_);
    stoppedForGood_ = true;
    if (activeRuns_.load(std::memory_order_relaxed) == 0) return;
    force_.requestStop();
    if (runStop_.stop_possible()) runStop_.request_stop();
}

void Task::stopRunsForTreeFault(const std::function<bool(int32_t active)>& publish) {
    std::lock_guard lock(runMu_);
    if (!publish(activeRuns_.load(std::memory_order_relaxed))) return;
    force_.requestStop();
    if (runStop_.stop_possible()) runStop_.request_stop();
}

bool Task::stoppedForGood() {
    std::lock_guard lock(runMu_);
    return stoppedForGood_;
}

std::stop_token Task::stopToken() {
    ORVEK_ASSERT_OWNER(force_.runThread());
    std::lock_guard lock(runMu_);
    if (!runStop_.stop_possible()) {
        if (activeRuns_.load(std::memory_order_relaxed) == 0) return {};
        runStop_ = std::stop_source();
        if (force_.stopRequested()) runStop_.request_stop();
    }
    return runStop_.get_token();
}

namespace {

thread_local Task* tRunTask = nullptr;
thread_local const Task* tMakerTask = nullptr;

} // namespace

Task* threadRunTask() noexcept {
    return tRunTask;
}

ThreadTaskScope::ThreadTaskScope(Task& task)
    : saved_(std::exchange(tRunTask, &task)) { }

ThreadTaskScope::~ThreadTaskScope() {
    tRunTask = saved_;
}

MakerTaskScope::MakerTaskScope(const Task& task)
    : saved_(std::exchange(tMakerTask, &task)) { }

MakerTaskScope::~MakerTaskScope() {
    tMakerTask = saved_;
}

uint32_t makerMask() noexcept {
    const Task* maker = tRunTask ? tRunTask : tMakerTask;
    return maker ? maker->restrict.load() : 0;
}

void Task::setMask(uint32_t base) {
    std::lock_guard lock(maskMu_);
    baseMask_ = base;
    restrict.store(base | heldBits_);
}

void Task::markOwnedFromNow() {
    DictionaryContext* context = compilerState ? compilerState->dc : nullptr;
    owned = context ? Owned {context, compilerState->currentMark()} : Owned {};
}

SearchOrderScope::SearchOrderScope(Task& task)
    : task_(task)
    , order_(task.currentSearchOrder)
    , attached_(task.sessionModules) { }

SearchOrderScope::~SearchOrderScope() {
    if (task_.currentSearchOrder == order_ && task_.sessionModules == attached_) return;
    task_.currentSearchOrder = std::move(order_);
    task_.sessionModules = std::move(attached_);
    noteNameLookupChanged();
}

namespace {

Ref<ModuleRefList> copyOfList(const ModuleRefList& list) {
    auto copy = makeRef<ModuleRefList>(list.size() + 1);
    for (const Ref<ModuleReference>& ref : list.refs())
        copy->append(ref);
    return copy;
}

} // namespace

void privateSearchLists(Task& task) {
    const bool same = task.currentSearchOrder == task.sessionModules;
    if (task.sessionModules) task.sessionModules = copyOfList(*task.sessionModules);
    if (same) {
        task.currentSearchOrder = task.sessionModules;
    } else if (task.currentSearchOrder) {
        task.currentSearchOrder = copyOfList(*task.currentSearchOrder);
    }
}

void RaisedSearchLists::settle(Task& task, uint32_t sessionMask) {
    bool putBack = false;
    while ((mask_ & ~sessionMask) != 0 && !kept_.empty()) {
        Kept& k = kept_.back();
        task.currentSearchOrder = std::move(k.order);
        task.sessionModules = std::move(k.attached);
        mask_ = k.mask;
        kept_.pop_back();
        putBack = true;
    }
    if (putBack) noteNameLookupChanged();
    if ((sessionMask & ~mask_) == 0) return;
    kept_.push_back({mask_, task.currentSearchOrder, task.sessionModules});
    privateSearchLists(task);
    mask_ = sessionMask;
}

MaskHold::MaskHold(Task& task, uint32_t bits)
    : task_(task)
    , savedOwned_(task.owned) {
    std::lock_guard lock(task.maskMu_);
    // The outermost hold takes the mask as it is: code may have stored it without setMask. The
    // code it runs owns what it makes from now on, not what the run it nests in made, and
    // keeps its search order to itself.
    if (task.heldBits_ == 0) {
        task.baseMask_ = task.restrict.load();
        task.markOwnedFromNow();
        search_.emplace(task);
    }
    savedHeld_ = task.heldBits_;
    task.heldBits_ |= bits;
    task.restrict.store(task.baseMask_ | task.heldBits_);
}

MaskHold::~MaskHold() {
    std::lock_guard lock(task_.maskMu_);
    task_.heldBits_ = savedHeld_;
    task_.restrict.store(task_.baseMask_ | task_.heldBits_);
    task_.owned = savedOwned_;
}

// What the collector needs of this thread is made first: a run with no memory for it fails
// before it has changed anything.
RunActivation::RunActivation(Task& task)
    : task_((CollectorGate::prepareRun(), task))
    , savedThreadTask_(std::exchange(tRunTask, &task)) {
    {
        std::lock_guard lock(task.runMu_);
        savedWord_ = task.force_.exchange(0);
        const int32_t depth = task.activeRuns_.load(std::memory_order_relaxed) + 1;
        const bool treeStopped = task.treeStopIsPending()
            && depth > task.treeBreakFloor.load(std::memory_order_acquire);
        if ((savedWord_ & ForceCell::kStop) || task.stoppedForGood_ || treeStopped)
            task.force_.requestStop();
        savedStop_ = std::exchange(task.runStop_, std::stop_source(std::nostopstate));
        if (task.activeRuns_.fetch_add(1, std::memory_order_release) == 0)
            task.force_.runThread().claim();
    }
    // After the word is saved, so that a request to stop for a collection lands on the word
    // this run reads.
    CollectorGate::enterRun(&task);
}

RunActivation::~RunActivation() {
    {
        std::lock_guard lock(task_.runMu_);
        task_.force_.exchange(savedWord_);
        task_.runStop_ = std::move(savedStop_);
        if (task_.activeRuns_.fetch_sub(1, std::memory_order_release) == 1)
            task_.force_.runThread().release();
        tRunTask = savedThreadTask_;
    }
    CollectorGate::leaveRun(savedThreadTask_);
}

// A break still waiting when the step returns ends it as a run's next check point would: the
// step may have come back early from a wait the break ended, so it counts as broken.
Error runBreakableStep(Task& task, const std::function<Error()>& step) {
    RunActivation active(task);
    try {
        Error e = step();
        if (!task.stopRequested()) return e;
    } catch (const Fault&) {
        if (!task.stopRequested()) throw;
    }
    task.forceCell().noteBreakTaken();
    return nullptr;
}

Value Task::getPls() {
    if (pls.isNull()) pls = newEmptyRecord();
    return pls;
}

void Task::removePip(int32_t id) {
    std::lock_guard lock(childrenMu);
    children.erase(id);
}

Error Task::takeTreeStopFault() {
    std::lock_guard lock(faultMu);
    treeStopPending.store(false, std::memory_order_relaxed);
    return std::exchange(treeStopFault, nullptr);
}

TreeFaultStopScope::TreeFaultStopScope(Task& task, TreeFaultStop how)
    : task_(task)
    , saved_(task.treeFaultStop.exchange(how, std::memory_order_acq_rel)) {
    (void)task_.takeTreeStopFault();
}

TreeFaultStopScope::~TreeFaultStopScope() {
    task_.treeFaultStop.store(saved_, std::memory_order_release);
    (void)task_.takeTreeStopFault();
}

bool Task::listenForEnd(std::weak_ptr<TaskEndListener> listener) {
    std::lock_guard lock(endMu_);
    if (ended_) return false;
    // Listeners that are gone are dropped here, so a long-lived task that meets many of them
    // over its life keeps only those still alive.
    std::erase_if(endListeners_, [](const auto& l) { return l.expired(); });
    for (const auto& l : endListeners_) {
        if (!l.owner_before(listener) && !listener.owner_before(l)) return true;
    }
    endListeners_.push_back(std::move(listener));
    return true;
}

namespace {

// A second answer joins the first, so that no listener's is lost.
void joinAnswer(Error& all, Error e) {
    if (!e) return;
    all = all ? makeError(all->text() + "; " + e->text()) : std::move(e);
}

} // namespace

Task::~Task() {
    if (const Error owed = end()) passedWorkFailed(owed->text());
}

Error Task::end() {
    std::vector<std::weak_ptr<TaskEndListener>> told;
    {
        std::lock_guard lock(endMu_);
        if (ended_) return nullptr;
        ended_ = true;
        told.swap(endListeners_);
    }
    // A listener takes its own locks, which another thread may hold while it files itself
    // here: none of the task's is held now.
    Error all;
    for (const auto& l : told) {
        if (const std::shared_ptr<TaskEndListener> alive = l.lock())
            joinAnswer(all, alive->taskEnded(*this));
    }
    return all;
}

Error Task::endTree() {
    std::vector<std::weak_ptr<TaskEndListener>> listeners;
    {
        std::lock_guard lock(endMu_);
        listeners = endListeners_;
    }
    const std::stop_token st = stopToken();
    Error all;
    for (const auto& l : listeners) {
        if (const std::shared_ptr<TaskEndListener> alive = l.lock())
            joinAnswer(all, alive->treeEnding(*this, st));
    }
    return all;
}

void Task::clearPendingThrow() {
    pendingThrow = false;
    if (pendingForceOp == op(Op::Throw)) pendingForceOp = 0;
    force_.unforce(op(Op::Throw));
}

bool Task::isCompiling() const {
    return dc && compilerState && compilerState->compiling();
}

void RunFrame::setExec(uint32_t xt) {
    if (!rp || !forceOp) raise("SetExec: RunFrame missing run-loop fields");
    if (xt == 0) raise("SetExec: VirtXT was 0");
    rp->dataStack.push(Value::ofInt(static_cast<int32_t>(xt)));
    forceOp->force(op(Op::Exec));
}

void RunFrame::setInterrupt(int32_t first, int32_t second) {
    if (!rp || !forceOp) raise("SetInterrupt: RunFrame missing run-loop fields");
    rp->dataStack.push(Value::ofInt(first));
    rp->dataStack.push(Value::ofInt(second));
    forceOp->force(op(Op::Interrupt));
}

bool RunFrame::breakRequested() const {
    return task && task->stopRequested();
}

Ref<Task> newTaskForModule(std::string name, ModuleID module, DictionaryContext* dc) {
    if (!dc) raisef("newTaskForModule(%q): nil dc", name);
    return makeRef<Task>(std::move(name), module, dc);
}

Ref<Task> createCoreTask() {
    DictionaryContext* global = Modules::instance().dcForModule(1);
    Ref<Task> t = newTaskForModule("core", 1, global);
    t->currentSearchOrder = newCoreOnlySearchOrder();
    t->sessionModules = t->currentSearchOrder;
    t->systemMode = true;
    return t;
}

} // namespace orvek
