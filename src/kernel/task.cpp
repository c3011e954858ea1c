// Tasks: construction, breaks, the private object store and the run-frame requests.
#include "kernel/task.h"

#include "kernel/dictionary_context.h"
#include "kernel/run_provider.h"
#include "session/modules.h"
#include "types/type_registrar.h"

#include <cstring>
#include <sys/random.h>

namespace orvek {

Value newEmptyDynamicObject();

Task::Task(std::string n, ModuleID module, DictionaryContext* context)
    : name(std::move(n))
    , compileModID(module)
    , dc(context)
    , compilerState(std::make_unique<CompilerState>(context)) { }

void Task::breakRun() {
    if (auto cell = forceOp()) cell->store(1, std::memory_order_release);
}

Value Task::getPls() {
    if (pls.isNull()) pls = newEmptyDynamicObject();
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

std::string newLocalModuleName() {
    unsigned char bytes[8];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            raise(errorf("newLocalModuleName: rand: %w", makeError(std::strerror(errno))));
        }
        got += static_cast<size_t>(n);
    }
    uint64_t u = 0;
    for (unsigned char b : bytes)
        u = (u << 8) | b;
    return "local:" + std::to_string(static_cast<int64_t>(u));
}

Ref<Task> createLocalTask() {
    if (!globalDC()) raise("CreateLocalTask: global execution environment not initialized");
    std::string name = newLocalModuleName();
    auto* registrar = new TypeRegistrar(&getTypeRegistrar());
    auto dc = makeRef<DictionaryContext>(name, 4096, 64, 32768, 256, 8192, 32, registrar);
    auto module = makeRef<Module>();
    module->name = name;
    module->dc = dc;
    module->prefix = "local";
    Modules::instance().addModule(module);
    Ref<Task> t = newTaskForModule(name, module->moduleId, dc.get());
    t->currentSearchOrder = newLocalCoreSearchOrder(module.get());
    return t;
}

} // namespace orvek
