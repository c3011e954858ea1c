// Installing, importing and projects: the handlers of install, import and loadProject and the
// host steps they share with one another.
#pragma once

#include "kernel/run_loop.h"
#include "types/dynamic_object.h"

#include <string_view>

namespace orvek {

// "%s: nil Task or DictionaryContext" for a task without a context; "%s: local
// DictionaryContext is %s" with "sealed" or "locked" (pips of the task's tree live) when the
// calling task's context may not change.
void assertCallerDCOpen(const Task* task, std::string_view who);

// Installs the leaf module that the reference names, unless a module of its manifest's name
// is registered already: the module is compiled by the library word compileModule in a
// session of its own, then named, sealed and registered. Faults on every failure, after which
// nothing of the compile is left in the registry.
void installLeafModule(Task* task, std::string_view ref, const DynamicObject& options);

// Attaches the registered module that the reference names to the task's session under the
// prefix (its default prefix when empty), at the end of the session's attached-module list
// and of the task's search order.
void importModule(Task* task, std::string_view prefix, std::string_view ref);
// The first reference in the list to this very module, or null.
ModuleReference* findAttachedModule(const ModuleRefList* list, const Module* module);

// Installs and imports the modules that the project file requires, then compiles its files
// into the task's module, writing "Compiled <path>." after each and "zzPROJ_DONE_zz" at the end
// on the provider's standard output.
void loadProject(Task* task, RunProvider* rp, std::string_view path);

void opInstall(RunCtx& c);
void opImport(RunCtx& c);
void opLoadProject(RunCtx& c);

} // namespace orvek
