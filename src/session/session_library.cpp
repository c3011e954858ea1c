// The sessions as a linked library of the core: the words that reach the running task's
// session.
#include "kernel/linked_library.h"
#include "session/session_words.h"

namespace orvek {

namespace {

constexpr OpHandlerRow kOps[] = {
    {Op::GetLogger, opLogger},
    {Op::LogAt, opLogAt},
};

constexpr LinkedLibrary kSessionLibrary {"session", Library::Core, {}, kOps, {}, nullptr};

} // namespace

ORVEK_LINKED_LIBRARY(kSessionLibrary)

} // namespace orvek
