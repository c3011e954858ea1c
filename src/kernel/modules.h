// The process-wide module registry: modules by number (slot 0 reserved, core is 1) and by
// name. Look-up by number is lock-free, since the run loop decodes module numbers on every
// cross-module call; registration takes the write lock.
#pragma once

#include "kernel/dictionary_context.h"
#include "kernel/sfm.h"
#include "kernel/task.h"

#include <array>
#include <atomic>
#include <shared_mutex>
#include <string>
#include <vector>

namespace orvek {

class Module final : public Object {
public:
    std::string name;
    std::string version;
    ModuleID moduleId = 0;
    Ref<DictionaryContext> dc;
    std::string prefix;
    std::vector<ModuleReference> requires_;
    std::string hostTypeName() const override { return "Module"; }
};

class Modules {
public:
    static Modules& instance();

    void addModule(const Ref<Module>& m);
    DictionaryContext* dcForModule(ModuleID id) const;
    Module* moduleByID(ModuleID id) const noexcept;
    Module* moduleByName(std::string_view name) const;
    DictionaryContext* globalDC() const noexcept { return global_.load(std::memory_order_acquire); }
    void setGlobalDC(DictionaryContext* dc) noexcept {
        global_.store(dc, std::memory_order_release);
    }

private:
    Modules() = default;
    static constexpr size_t kMaxModules = 0x10000;
    mutable std::shared_mutex mu_;
    std::vector<Ref<Module>> owned_;
    NameMap<Module*> byName_;
    std::atomic<int32_t> count_ {1};
    std::array<std::atomic<Module*>, kMaxModules> byId_ {};
    std::atomic<DictionaryContext*> global_ {nullptr};
};

// The global context, or null before the global environment exists.
inline DictionaryContext* globalDC() noexcept {
    return Modules::instance().globalDC();
}

void registerCoreModule(DictionaryContext* dc);
std::vector<ModuleReference> newLocalCoreSearchOrder(Module* local);
std::vector<ModuleReference> newCoreOnlySearchOrder();

struct FoundWord {
    Word* word = nullptr;
    uint32_t xt = 0;
    bool found = false;
};

// Resolves a name through module prefixes, the task's search order and the provider's
// find scope; a restricted or system word faults "operation not allowed".
FoundWord findNameInTask(Task* task, RunProvider* rp, std::string_view name);
// The look-up's refusal, for routes that reach a word without its name: a word whose security
// bits meet the task's mask, or one flagged System outside system mode, faults "operation not
// allowed".
void refuseRestrictedWord(const Task* task, const Word* word);
FoundWord findNameInContext(DictionaryContext* dc, std::string_view name);

} // namespace orvek
