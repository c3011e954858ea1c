// A Task is one thread of language execution and compilation; a RunFrame is the handle the
// run loop gives every native operation.
#pragma once

#include "kernel/compiler_state.h"
#include "kernel/value.h"
#include "kernel/word.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvek {

class DictionaryContext;
class RunProvider;
class Session;
class Module;

struct ModuleReference {
    Module* module = nullptr;
    std::string prefix;
};

using ForceCell = std::atomic<int32_t>;

// The completion queue of one host run: one message, no error or the run's fault.
struct DoneChan {
    bool posted = false;
    Error result;
    void post(Error e) {
        posted = true;
        result = std::move(e);
    }
};

class Task final : public Object {
public:
    Task(std::string name, ModuleID module, DictionaryContext* dc);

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
    uint32_t restrict = 0;
    bool systemMode = false;
    Task* parent = nullptr;
    int32_t pipId = 0;
    std::mutex childrenMu;
    std::map<int32_t, Ref<Object>> children;
    int32_t nextPipID = 0;
    std::atomic<int64_t> descendantCount {0};
    bool runFinished = false;
    std::once_flag sessionFaultOnce;
    Error sessionFault;
    int32_t sessionFaultPipId = 0;
    Value pls;
    Session* session = nullptr;
    std::vector<ModuleReference> currentSearchOrder;
    bool hasSearchOrder = false;

    // The forced-operation cell of the innermost active run, published atomically.
    std::shared_ptr<ForceCell> forceOp() const { return forceOp_.load(std::memory_order_acquire); }
    void setForceOp(std::shared_ptr<ForceCell> c) {
        forceOp_.store(std::move(c), std::memory_order_release);
    }

    // Stores Stop into the running word's cell; with no run active nothing happens.
    void breakRun();
    Value getPls();
    void removePip(int32_t id);
    // Clears a pending or forced throw (opcode 189).
    void clearPendingThrow();
    bool isCompiling() const;

    std::string hostTypeName() const override { return "Task"; }

private:
    std::atomic<std::shared_ptr<ForceCell>> forceOp_;
};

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
