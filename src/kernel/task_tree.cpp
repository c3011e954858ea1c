// The task tree: children by number under their parent's lock, counts of live descendants on
// every ancestor, removal once a child's run and its own children are gone, and escalation of
// the tree's first fault.
#include "kernel/task_tree.h"

#include "kernel/builtin_catalog.h"
#include "kernel/dictionary.h"
#include "kernel/dictionary_context.h"
#include "kernel/fault_report.h"
#include "kernel/modules.h"

#include <vector>

namespace orvek {

Type* Pip::orvekType() const {
    return builtinType(BuiltinType::Pip);
}

int32_t pipID(const Pip* p) {
    if (!p) raise("Pip.ID: nil Pip");
    return p->id;
}

Word* wordFromXT(Task* task, uint32_t xt) {
    if (xt == 0) raise("wordFromXT: VirtXT was 0");
    const VirtAddr a = decodeVirt(xt);
    DictionaryContext* dc = nullptr;
    if (a.module != 0) {
        if (a.module > 1) refuseUnreachedModule(task, a.module, task ? task->dc : nullptr);
        dc = Modules::instance().dcForModule(a.module);
    } else {
        dc = task && task->dc ? task->dc : Modules::instance().dcForModule(1);
    }
    if (!dc || !dc->dict) raisef("wordFromXT: nil DC for xt %v", xt);
    Word* w = dc->dict->wordAt(a.index);
    if (!w) raisef("wordFromXT: invalid xt %v", xt);
    return w;
}

Task* rootTaskOf(Task* task) noexcept {
    while (task && task->parent)
        task = task->parent;
    return task;
}

namespace {

// Every count from the task up to the root, and at the root the context's count of live
// pips, which every tree compiling into the context adds to. The next task up is read before
// each count changes: a count brought down may let that task's own thread remove and free it.
// The context's count goes down before the root's, so that a tree seen empty has unlocked it.
void addToAncestors(Task* from, int64_t delta) {
    for (Task* t = from; t;) {
        Task* const up = t->parent;
        if (!up && t->dc) t->dc->addLivePips(delta);
        t->descendantCount.fetch_add(delta, std::memory_order_acq_rel);
        t = up;
    }
}

// The guard of the first fault is armed again once no pip of the tree lives.
void rearmFaultGuard(Task* root) {
    std::lock_guard lock(root->faultMu);
    if (root->descendantCount.load(std::memory_order_acquire) != 0) return;
    root->sessionFaultSeen = false;
    root->sessionFault = nullptr;
    root->sessionFaultPipId = 0;
}

// The root's interpreter learns of the fault only now, so that a script does not end the
// process before the report is out. A prompt line stops when the fault stopped its run, a
// script also when it was between two runs; a run that the fault leaves alone (the event-loop
// word) goes on, and so does its interpreter. An interpreter that ended meanwhile, or a later
// one, is left alone.
void publishTreeStopFault(Task* root, const Error& fault, bool breaksRun, bool betweenRuns) {
    std::lock_guard lock(root->faultMu);
    if (root->treeStopFault != fault) return;
    const TreeFaultStop how = root->treeFaultStop.load(std::memory_order_acquire);
    const bool stops = breaksRun || (how == TreeFaultStop::Script && betweenRuns);
    if (how != TreeFaultStop::None && stops)
        root->treeStopPending.store(true, std::memory_order_release);
    else
        root->treeStopFault = nullptr;
}

} // namespace

Ref<Pip> createSubTask(Task* parent) {
    if (!parent) raise("CreateSubTask: nil parent");
    if (!parent->dc) raise("CreateSubTask: parent has nil dc");
    Ref<Task> child = newTaskForModule(parent->name + "/pip", parent->compileModID, parent->dc);
    child->parent = parent;
    // A pip started by code restricted beyond its session is so for its whole life: it may
    // outlive the request or the hold that started it.
    child->setMask(parent->restrict.load());
    child->sessionRestrict = parent->sessionRestrict.load();
    child->session = parent->session;
    // A pip shares its parent's search order and attached-module list, the objects themselves.
    child->currentSearchOrder = parent->currentSearchOrder;
    child->sessionModules = parent->sessionModules;
    Task* root = rootTaskOf(parent);
    if (root->descendantCount.load(std::memory_order_acquire) == 0) rearmFaultGuard(root);
    Ref<Pip> pip;
    {
        std::lock_guard lock(parent->childrenMu);
        child->pipId = ++parent->nextPipID;
        pip = makeRef<Pip>(child->pipId, child);
        parent->children[child->pipId] = Ref<Object>(pip.get());
        addToAncestors(parent, 1);
    }
    return pip;
}

void notePipRunFinished(Task* child) {
    if (!child) return;
    {
        std::lock_guard lock(child->childrenMu);
        child->runFinished = true;
    }
    tryReap(child);
}

void abandonSubTask(Task* child) {
    if (!child || !child->parent) return;
    {
        std::lock_guard lock(child->parent->childrenMu);
        if (child->parent->nextPipID == child->pipId) child->parent->nextPipID--;
    }
    notePipRunFinished(child);
}

void tryReap(Task* task) {
    // The task looked at, once its child no longer counts in it: its own thread may reap it
    // and let it go as soon as the count is down.
    Ref<Task> held;
    while (task && task->parent) {
        Task* parent = task->parent;
        {
            // Testing and marking under the child's own lock makes the removal happen once.
            std::lock_guard lock(task->childrenMu);
            if (!task->runFinished || task->descendantCount.load(std::memory_order_acquire) > 0)
                return;
            if (task->reaped) return;
            task->reaped = true;
        }
        // The parent's entry holds the child alive; keep it until the counts are right. The
        // parent is held before the child leaves its count, while the count still holds it.
        Ref<Task> keep(task);
        Ref<Task> holdParent(parent);
        parent->removePip(task->pipId);
        addToAncestors(parent, -1);
        if (!parent->parent && parent->descendantCount.load(std::memory_order_acquire) == 0)
            rearmFaultGuard(parent);
        task = parent;
        held = std::move(holdParent);
    }
}

void propagateFaultDown(Task* task) {
    if (!task) return;
    std::vector<Ref<Task>> pips;
    {
        std::lock_guard lock(task->childrenMu);
        for (const auto& [id, obj] : task->children) {
            if (const auto* p = dynamic_cast<const Pip*>(obj.get())) pips.push_back(p->task);
        }
    }
    for (const Ref<Task>& t : pips) {
        t->stopForGood();
        propagateFaultDown(t.get());
    }
}

void escalateFaultUp(Task* task, const Error& fault, RunProvider* rp) {
    if (!task || !fault) return;
    Task* root = rootTaskOf(task);
    {
        std::lock_guard lock(root->faultMu);
        if (root->sessionFaultSeen) return;
        root->sessionFaultSeen = true;
        root->sessionFault = fault;
        root->sessionFaultPipId = task->pipId;
        if (root != task) root->treeStopFault = fault;
    }
    // The fault is now the tree's: whatever runs short of memory on the way, the root's run
    // is still stopped and handed it, or the tree's first fault would be kept from everyone.
    try {
        propagateFaultDown(root);
        // The report is written before the root's run is stopped: a script that the stop ends
        // may end the process at once, and the report must not be lost with it.
        if (root != task && rp && asRunFault(fault))
            writeRunFaultReport(rp, std::static_pointer_cast<const RunFault>(fault));
    } catch (const std::bad_alloc&) { }
    if (root == task) return;
    root->stopRunsForTreeFault([root, &fault](int32_t active) {
        const bool breaks = active > root->treeBreakFloor.load(std::memory_order_acquire);
        publishTreeStopFault(root, fault, breaks, active == 0);
        return breaks;
    });
}

} // namespace orvek
