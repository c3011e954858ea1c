// Module registration and name look-up through a task's search order.
#include "kernel/modules.h"

#include "kernel/run_provider.h"

namespace orvek {

Modules& Modules::instance() {
    static Modules* m = new Modules();
    return *m;
}

void Modules::addModule(const Ref<Module>& m) {
    if (!m) raise("AddModule: nil module");
    if (m->name.empty()) raise("AddModule: empty name");
    if (!m->dc) raise("AddModule: nil dc");
    std::unique_lock lock(mu_);
    if (byName_.find(m->name) != byName_.end())
        raisef("AddModule: duplicate module name %q", m->name);
    const int32_t id = count_.load(std::memory_order_relaxed);
    if (static_cast<size_t>(id) >= kMaxModules) raise("AddModule: module table full");
    m->moduleId = id;
    m->dc->moduleId = id;
    m->dc->dict->moduleId = id;
    owned_.push_back(m);
    byName_.emplace(m->name, m.get());
    byId_[static_cast<size_t>(id)].store(m.get(), std::memory_order_release);
    count_.store(id + 1, std::memory_order_release);
}

DictionaryContext* Modules::dcForModule(ModuleID id) const {
    if (id == 0) raise("DCForModule: moduleId 0 not implemented");
    Module* m = moduleByID(id);
    if (!m) raisef("DCForModule: unknown module slot %d", id);
    return m->dc.get();
}

Module* Modules::moduleByID(ModuleID id) const noexcept {
    if (id < 1 || id >= count_.load(std::memory_order_acquire)) return nullptr;
    return byId_[static_cast<size_t>(id)].load(std::memory_order_acquire);
}

Module* Modules::moduleByName(std::string_view name) const {
    std::shared_lock lock(mu_);
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

void registerCoreModule(DictionaryContext* dc) {
    if (!dc) raise("RegisterCoreModule: nil dc");
    Modules& reg = Modules::instance();
    if (Module* core = reg.moduleByID(1)) {
        if (core->dc.get() != dc)
            raise("RegisterCoreModule: core already registered with a different DC");
        if (core->prefix.empty()) core->prefix = "core";
        return;
    }
    auto m = makeRef<Module>();
    m->name = "core";
    m->prefix = "core";
    m->dc = Ref<DictionaryContext>(dc);
    reg.addModule(m);
}

std::vector<ModuleReference> newLocalCoreSearchOrder(Module* local) {
    if (!local) raise("newLocalCoreSearchOrder: nil local module");
    Module* core = Modules::instance().moduleByID(1);
    if (!core) raise("newLocalCoreSearchOrder: core module not registered");
    if (local->prefix.empty()) local->prefix = "local";
    std::vector<ModuleReference> order {{local, local->prefix}, {core, "core"}};
    local->requires_ = order;
    return order;
}

std::vector<ModuleReference> newCoreOnlySearchOrder() {
    Module* core = Modules::instance().moduleByID(1);
    if (!core) raise("newCoreOnlySearchOrder: core module not registered");
    return {{core, "core"}};
}

FoundWord findNameInContext(DictionaryContext* dc, std::string_view name) {
    if (!dc) raise("findNameInContext: nil DictionaryContext");
    Word* w = dc->findWordByName(name);
    if (!w) return {};
    return {w, encodeVirt(dc->moduleId, w->ordIdx), true};
}

namespace {

FoundWord lookUp(Task* task, RunProvider* rp, std::string_view name) {
    const size_t slash = name.find('\\');
    if (slash != std::string_view::npos && slash > 0 && slash + 1 < name.size()) {
        const std::string_view prefix = name.substr(0, slash);
        const std::string_view rest = name.substr(slash + 1);
        for (const ModuleReference& ref : task->currentSearchOrder) {
            if (ref.prefix == prefix && ref.module && ref.module->dc)
                return findNameInContext(ref.module->dc.get(), rest);
        }
        return {};
    }
    if (!task->currentSearchOrder.empty()) {
        for (const ModuleReference& ref : task->currentSearchOrder) {
            if (!ref.module || !ref.module->dc) continue;
            FoundWord f = findNameInContext(ref.module->dc.get(), name);
            if (f.found) return f;
        }
        if (rp && rp->findScope) {
            uint32_t xt = 0;
            if (Word* w = rp->findScope->findWordWithXT(name, xt)) return {w, xt, true};
        }
        return {};
    }
    if (rp && rp->findScope) {
        uint32_t xt = 0;
        Word* w = rp->findScope->findWordWithXT(name, xt);
        return w ? FoundWord {w, xt, true} : FoundWord {};
    }
    return findNameInContext(task->dc, name);
}

} // namespace

FoundWord findNameInTask(Task* task, RunProvider* rp, std::string_view name) {
    if (!task || !task->dc) raise("FindNameInTask: nil Task or DictionaryContext");
    FoundWord f = lookUp(task, rp, name);
    if (f.found) refuseRestrictedWord(task, f.word);
    return f;
}

void refuseRestrictedWord(const Task* task, const Word* word) {
    if ((word->srFlags & task->restrict) != 0 || (word->isSystem() && !task->systemMode)) {
        raise("operation not allowed");
    }
}

} // namespace orvek
