// Importing a module: attaching a registered module to the calling session under a prefix.
#include "kernel/modules.h"
#include "kernel/security.h"
#include "session/module_install.h"
#include "session/module_paths.h"

#include <algorithm>

namespace orvek {

ModuleReference* findAttachedModule(const ModuleRefList* list, const Module* module) {
    if (!list || !module) return nullptr;
    for (const Ref<ModuleReference>& r : list->refs()) {
        if (r && r->module() == module) return r.get();
    }
    return nullptr;
}

void importModule(Task* task, std::string_view prefixText, std::string_view ref) {
    if (!task || srRefuses(task->restrict, srBits(SR::ModuleImport)))
        raise("operation not allowed");
    const std::string name = parseModuleRef(ref).name;
    if (name.empty()) raise("import: empty module name");
    Module* module = Modules::instance().moduleByName(name);
    if (!module) raisef("import: module %q is not installed", name);
    std::string prefix = trimmedText(prefixText);
    if (prefix.empty()) prefix = module->prefix;
    if (prefix.empty()) raisef("import: module %q has empty prefix", name);
    if (prefix == "local" || prefix == "core") raisef("import: prefix %q is reserved", prefix);
    ModuleRefList* attached = sessionModulesOf(task);
    if (!attached) raise("import: Task has no Session.modules");
    if (const ModuleReference* r = findAttachedModule(attached, module)) {
        if (r->prefix() == prefix) return;
        raisef("import: module %q already attached as %q; cannot re-attach as %q", name,
            r->prefix(), prefix);
    }
    if (findModuleRefByPrefix(attached, prefix)) raisef("import: prefix %q already in use", prefix);
    // Either list may become the task's search order (the attached one through
    // `using-default`), so neither may outgrow what a find scope holds.
    ModuleRefList* order = task->currentSearchOrder.get();
    refuseSearchOrderLength("import", std::max(attached->size(), order ? order->size() : 0) + 1);
    Ref<ModuleReference> added = newModuleReference(module, prefix);
    // A run beyond its session attaches the module to copies of the lists, which it keeps for
    // its run only: the session's own stay as the host left them.
    if (task->restrictedBeyondSession()) {
        privateSearchLists(*task);
        attached = task->sessionModules.get();
        order = task->currentSearchOrder.get();
    }
    attached->append(added);
    if (order && order != attached) order->append(added);
}

void opImport(RunCtx& c) {
    requireOpAllowed(c);
    assertCallerDCOpen(c.task, "import");
    if (!sessionModulesOf(c.task)) raise("import: Task has no Session.modules");
    const std::string ref = popString(c.ds());
    const std::string prefix = popString(c.ds());
    importModule(c.task, prefix, ref);
}

} // namespace orvek
