// Name look-up for a task: a name qualified by a module prefix reaches one attached module, any
// other name goes through the task's search order and then the provider's find scope. A word
// the task may not use is refused here, so it cannot even be compiled.
#include "kernel/modules.h"
#include "kernel/run_provider.h"

namespace orvek {

FoundWord findNameInContext(DictionaryContext* dc, std::string_view name) {
    if (!dc) raise("findNameInContext: nil DictionaryContext");
    Word* w = dc->findWordByName(name);
    if (!w) return {};
    return {w, encodeVirt(dc->moduleId, w->ordIdx), true};
}

QualifiedName splitModuleQualified(std::string_view name) {
    const size_t slash = name.find('\\');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == name.size())
        return {{}, name, false};
    return {name.substr(0, slash), name.substr(slash + 1), true};
}

ModuleRefList* prefixPool(const Task* task) noexcept {
    if (ModuleRefList* attached = sessionModulesOf(task)) return attached;
    return task ? task->currentSearchOrder.get() : nullptr;
}

FoundWord findWordQualified(const Task* task, std::string_view prefix, std::string_view name) {
    const ModuleReference* ref = findModuleRefByPrefix(prefixPool(task), prefix);
    DictionaryContext* dc = ref ? ref->context() : nullptr;
    return dc ? findNameInContext(dc, name) : FoundWord {};
}

FoundWord findWordInModuleRefList(const ModuleRefList* list, std::string_view name) {
    if (!list) return {};
    for (const Ref<ModuleReference>& ref : list->refs()) {
        DictionaryContext* dc = ref ? ref->context() : nullptr;
        if (!dc) continue;
        if (FoundWord f = findNameInContext(dc, name); f.found) return f;
    }
    return {};
}

namespace {

FoundWord findInScope(RunProvider* rp, std::string_view name) {
    if (!rp || !rp->findScope) return {};
    uint32_t xt = 0;
    Word* w = rp->findScope->findWordWithXT(name, xt);
    return w ? FoundWord {w, xt, true} : FoundWord {};
}

// A word made under bits that the task's mask lacks is code of a narrower task (a restricted
// request's, say): to this task it is not there, and the look-up goes on past it, so that it
// cannot stand in for a word of a later module of the search order.
bool madeForNarrower(const Word* w, uint32_t mask) noexcept {
    return (w->madeMask & ~mask) != 0;
}

FoundWord findVisibleInList(const ModuleRefList* list, std::string_view name, uint32_t mask) {
    for (const Ref<ModuleReference>& ref : list->refs()) {
        DictionaryContext* dc = ref ? ref->context() : nullptr;
        if (!dc) continue;
        if (FoundWord f = findNameInContext(dc, name); f.found && !madeForNarrower(f.word, mask))
            return f;
    }
    return {};
}

FoundWord lookUp(Task* task, RunProvider* rp, std::string_view name) {
    if (const QualifiedName q = splitModuleQualified(name); q.qualified) {
        FoundWord f = findWordQualified(task, q.prefix, q.name);
        return f.found && madeForNarrower(f.word, task->restrict.load()) ? FoundWord {} : f;
    }
    if (const ModuleRefList* order = task->currentSearchOrder.get()) {
        if (FoundWord f = findVisibleInList(order, name, task->restrict.load()); f.found) return f;
        return findInScope(rp, name);
    }
    if (rp && rp->findScope) return findInScope(rp, name);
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
    if (wordRefused(*word, task->restrict.load(), task->systemMode)) raise("operation not allowed");
}

void refuseWordChange(const Task* task, const Word& w) {
    if (task && !task->systemMode && (task->restrict.load() & ~w.madeMask) != 0)
        raise("operation not allowed");
}

bool taskReachesModule(const Task* task, ModuleID module, const DictionaryContext* execDC) {
    if (!task || module == 1) return true;
    if ((task->dc && task->dc->moduleId == module) || (execDC && execDC->moduleId == module))
        return true;
    auto holds = [module](const ModuleRefList* list) {
        if (!list) return false;
        for (const Ref<ModuleReference>& ref : list->refs()) {
            if (ref && ref->module() && ref->module()->moduleId == module) return true;
        }
        return false;
    };
    if (holds(task->currentSearchOrder.get()) || holds(sessionModulesOf(task))) return true;
    // Code of a module that the task uses may name the modules that module requires.
    const Module* running = execDC ? Modules::instance().moduleByID(execDC->moduleId) : nullptr;
    return running && holds(running->requires_.get());
}

void refuseUnreachedModule(const Task* task, ModuleID module, const DictionaryContext* execDC) {
    if (!taskReachesModule(task, module, execDC)) raise("operation not allowed");
}

void refuseSearchOrderLength(std::string_view who, size_t entries) {
    if (entries <= kMaxSearchOrder) return;
    raisef("%s: a search order of %d modules is longer than the %d a find scope holds", who,
        static_cast<int64_t>(entries), static_cast<int64_t>(kMaxSearchOrder));
}

} // namespace orvek
