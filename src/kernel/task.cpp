// Tasks: construction, breaks, the private object store and the run-frame requests.
#include "kernel/task.h"

#include "kernel/core_hooks.h"
#include "kernel/dictionary_context.h"
#include "kernel/modules.h"
#include "kernel/run_provider.h"

namespace orvek {

Task::Task(std::string n, ModuleID module, DictionaryContext* context)
    : name(std::move(n))
    , compileModID(module)
    , dc(context)
    , compilerState(std::make_unique<CompilerState>(context)) { }

void Task::breakRun() {
    if (auto cell = forceOp()) cell->store(1, std::memory_order_release);
}

Value Task::getPls() {
    if (pls.isNull()) pls = newEmptyRecord();
    return pls;
}

void Task::removePip(int32_t id) {
    std::lock_guard lock(childrenMu);
    children.erase(id);
}

void Task::clearPendingThrow() {
    pendingThrow = false;
    if (pendingForceOp == 189) pendingForceOp = 0;
    if (auto cell = forceOp()) {
        int32_t expected = 189;
        cell->compare_exchange_strong(expected, 0);
    }
}

bool Task::isCompiling() const {
    return dc && compilerState && compilerState->compiling();
}

void RunFrame::setExec(uint32_t xt) {
    if (!rp || !forceOp) raise("SetExec: RunFrame missing run-loop fields");
    if (xt == 0) raise("SetExec: VirtXT was 0");
    rp->dataStack.push(Value::ofInt(static_cast<int32_t>(xt)));
    forceOp->store(85, std::memory_order_relaxed);
}

void RunFrame::setInterrupt(int32_t first, int32_t second) {
    if (!rp || !forceOp) raise("SetInterrupt: RunFrame missing run-loop fields");
    rp->dataStack.push(Value::ofInt(first));
    rp->dataStack.push(Value::ofInt(second));
    forceOp->store(82, std::memory_order_relaxed);
}

bool RunFrame::breakRequested() const {
    if (!task) return false;
    auto cell = task->forceOp();
    return cell && cell->load(std::memory_order_relaxed) != 0;
}

Ref<Task> newTaskForModule(std::string name, ModuleID module, DictionaryContext* dc) {
    if (!dc) raisef("newTaskForModule(%q): nil dc", name);
    return makeRef<Task>(std::move(name), module, dc);
}

Ref<Task> createCoreTask() {
    DictionaryContext* global = Modules::instance().dcForModule(1);
    Ref<Task> t = newTaskForModule("core", 1, global);
    t->currentSearchOrder = newCoreOnlySearchOrder();
    t->systemMode = true;
    return t;
}

} // namespace orvek
