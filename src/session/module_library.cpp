// Modules and projects as a linked library of the core: the words install, import and
// loadProject, and the language type ModuleFile.
#include "kernel/linked_library.h"
#include "session/module_file.h"
#include "session/module_install.h"

namespace orvek {

namespace {

constexpr TypeCreatorRow kTypes[] = {
    {BuiltinType::ModuleFile, createModuleFileType},
};

constexpr OpHandlerRow kModuleOps[] = {
    {Op::Install, opInstall},
    {Op::Import, opImport},
    {Op::LoadProject, opLoadProject},
};

constexpr LinkedLibrary kModulesLibrary {"modules", Library::Core, kTypes, kModuleOps, {}, nullptr};

} // namespace

ORVEK_LINKED_LIBRARY(kModulesLibrary)

} // namespace orvek
