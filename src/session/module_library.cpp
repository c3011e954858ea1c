// Modules and projects as a linked library of the core: the words install, import and
// loadProject, and the language type ModuleFile.
#include "kernel/linked_library.h"
#include "session/module_file.h"

namespace orvek {

namespace {

constexpr TypeCreatorRow kTypes[] = {
    {BuiltinType::ModuleFile, createModuleFileType},
};

constexpr LinkedLibrary kModulesLibrary {"modules", Library::Core, kTypes, {}, {}, nullptr};

} // namespace

ORVEK_LINKED_LIBRARY(kModulesLibrary)

} // namespace orvek
