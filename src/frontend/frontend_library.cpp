// The front end as a linked library of the core: the compile-support, member-path, variable
// and forget words, and the parser that new run providers start with.
#include "frontend/parser.h"
#include "kernel/core_hooks.h"
#include "kernel/linked_library.h"

namespace orvek {

namespace {

void installFrontend() {
    coreHooks().processParser = defaultProcessParser;
}

constexpr LinkedLibrary kFrontendLibrary {"frontend", Library::Core, {}, {}, {}, installFrontend};

} // namespace

ORVEK_LINKED_LIBRARY(kFrontendLibrary)

} // namespace orvek
