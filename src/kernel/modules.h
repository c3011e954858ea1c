// The process-wide module registry: modules by number (slot 0 reserved, core is 1) and by
// name, the two ready-made search orders, and name look-up through a task's search order.
#pragma once

#include "kernel/module.h"
#include "kernel/sfm.h"
#include "kernel/task.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace orvek {

// The highest module number handed out. An execution token carries the number in its upper
// 16 bits, and a type's word keeps its type's encoded address as a signed sub-code, where a
// number of 32768 or more would read as negative (no sub-code): numbers stay below that.
inline constexpr ModuleID kMaxModuleID = 0x7FFF;

// Module numbers are the module part of every execution token and code address, so the run loop
// asks for a context by number on every call that crosses modules: that read takes no lock, it
// loads one atomic slot. Registration, renaming and abandoning take the write lock.
//
// Numbers come back: a module that is abandoned (a closed session's, a failed install's) gives
// its number up, and the number is handed out again only once every fresh number has been
// used, the longest-retired first. A token of an abandoned module therefore faults "unknown
// module slot" for as long as possible instead of reaching another module.
class Modules {
public:
    static Modules& instance();
    // A registry of its own, for tests of the numbering; the process uses instance().
    explicit Modules(ModuleID maxId = kMaxModuleID);
    Modules(const Modules&) = delete;
    Modules& operator=(const Modules&) = delete;

    void addModule(const Ref<Module>& m);
    DictionaryContext* dcForModule(ModuleID id) const;
    Module* moduleByID(ModuleID id) const noexcept;
    Module* moduleByName(std::string_view name) const;
    void finishInstall(
        Module* m, std::string_view name, std::string_view version, std::string_view prefix);
    // Drops a module from the registry: its name and number are freed, and the module itself
    // once nothing else holds it. Null, core, an installed module and a module this registry
    // does not hold are left alone, so a session's close may call it for any module.
    void abandonModule(Module* m);
    // Registers the core module once; a second call must pass the same context.
    void registerCoreModule(DictionaryContext* dc);

    // How many modules are registered now.
    int32_t liveCount() const;

    DictionaryContext* globalDC() const noexcept { return global_.load(std::memory_order_acquire); }
    void setGlobalDC(DictionaryContext* dc) noexcept {
        global_.store(dc, std::memory_order_release);
    }

private:
    ModuleID takeNumber();

    const ModuleID maxId_;
    mutable std::shared_mutex mu_;
    // By number, owning; under mu_. Slot 0 is never a module.
    std::vector<Ref<Module>> owned_;
    NameMap<Module*> byName_;
    // Abandoned numbers in the order they were given up.
    std::deque<ModuleID> retired_;
    // The next number never handed out: the length of the list of modules.
    std::atomic<ModuleID> fresh_ {1};
    // By number, read without the lock through atomic_ref. Zeroed by the C heap, so the pages
    // of numbers never handed out are never touched and stay out of the resident set.
    struct FreeBlock {
        void operator()(Module** p) const noexcept { std::free(p); }
    };
    std::unique_ptr<Module*[], FreeBlock> byId_;
    std::atomic<DictionaryContext*> global_ {nullptr};
    bool coreRegistered_ = false;
};

// The global context, or null before the global environment exists.
inline DictionaryContext* globalDC() noexcept {
    return Modules::instance().globalDC();
}

void registerCoreModule(DictionaryContext* dc);
// A session's first search order: its module under "local", then core under "core". The list is
// stored as the module's requires and is meant to be the task's search order and the session's
// attached-module list too.
Ref<ModuleRefList> newLocalCoreSearchOrder(Module* local);
// The core task's search order: core under "core".
Ref<ModuleRefList> newCoreOnlySearchOrder();

// The most entries a search order may have: its find scope holds one context per entry.
inline constexpr size_t kMaxSearchOrder = 16;
// Faults "<who>: search order of %d modules exceeds the find scope limit of %d" when a search
// order of this many entries could not be turned into a find scope; `using` and `import` call
// it before they change a search order.
void refuseSearchOrderLength(std::string_view who, size_t entries);

struct FoundWord {
    Word* word = nullptr;
    uint32_t xt = 0;
    bool found = false;
};

struct QualifiedName {
    std::string_view prefix;
    std::string_view name;
    bool qualified = false;
};

// "prefix\name", split at the first backslash when it is neither the first nor the last
// character; otherwise the whole name, unqualified.
QualifiedName splitModuleQualified(std::string_view name);
// The session's attached-module list when the task has a session that has one, else null.
inline ModuleRefList* sessionModulesOf(const Task* task) noexcept {
    return task && task->session ? task->sessionModules.get() : nullptr;
}
// The list a prefix is looked for in: the session's attached-module list when the task has a
// session and the list exists, else the task's search order.
ModuleRefList* prefixPool(const Task* task) noexcept;
FoundWord findWordQualified(const Task* task, std::string_view prefix, std::string_view name);
FoundWord findWordInModuleRefList(const ModuleRefList* list, std::string_view name);

// Resolves a name through module prefixes, the task's search order and the provider's
// find scope; a restricted or system word faults "operation not allowed".
FoundWord findNameInTask(Task* task, RunProvider* rp, std::string_view name);
// The look-up's refusal, for routes that reach a word without its name: a word whose security
// bits meet the task's mask, or one flagged System outside system mode, faults "operation not
// allowed".
void refuseRestrictedWord(const Task* task, const Word* word);
// A word is changed (its fields, its flags, the slot of a deferred word) only by a task whose
// mask holds no bit that the word's maker lacked: else a restricted task could make code of a
// wider one do what the restricted task may not.
void refuseWordChange(const Task* task, const Word& w);
// Whether a token (an execution or type token) of the module is the task's to use: tokens are
// plain numbers, so one session could write another's. The task reaches core, its own module,
// the module whose code runs, the modules of its search order and its session's attached
// modules, and the modules that the running module requires; no task means host code.
bool taskReachesModule(const Task* task, ModuleID module, const DictionaryContext* execDC);
// Faults "operation not allowed" for a module the task does not reach.
void refuseUnreachedModule(const Task* task, ModuleID module, const DictionaryContext* execDC);
FoundWord findNameInContext(DictionaryContext* dc, std::string_view name);

} // namespace orvek
