// The sessions as a linked library of the core: the words that reach the running task's
// session.
#include "kernel/linked_library.h"
#include "session/session_type.h"
#include "session/session_words.h"
#include "types/builtin_creators.h"

namespace orvek {

namespace {

constexpr TypeCreatorRow kSessionTypeCreators[] = {
    {BuiltinType::Session, createSessionType},
};

constexpr OpHandlerRow kSessionOps[] = {
    {Op::GetSession, opSess},
    {Op::GetLogger, opLogger},
    {Op::LogAt, opLogAt},
};

constexpr LinkedLibrary kSessionLibrary {
    "session", Library::Core, kSessionTypeCreators, kSessionOps, {}, nullptr};

} // namespace

ORVEK_LINKED_LIBRARY(kSessionLibrary)

} // namespace orvek
