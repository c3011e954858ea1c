// The front end as a linked library of the core: the creators of the built-in types it
// implements (one line each, in catalog order) and the parser that new run providers start
// with. Its words are rows of their own files' records (compile_ops.cpp, member_ops.cpp,
// slot_words.cpp).
#include "frontend/frontend_types.h"
#include "frontend/parser.h"
#include "kernel/core_hooks.h"
#include "kernel/linked_library.h"

namespace orvek {

namespace {

constexpr TypeCreatorRow kTypeCreators[] = {
    {BuiltinType::WordFlags, createWordFlagsType},
    {BuiltinType::Word, createWordType},
    {BuiltinType::Parser, createParserType},
    {BuiltinType::TokenType, createTokenTypeType},
};

void installFrontend() {
    coreHooks().processParser = defaultProcessParser;
    coreHooks().takeLastComment = [](RunProvider& rp) {
        return rp.parser ? rp.parser->getClearLastComment() : std::string();
    };
}

constexpr LinkedLibrary kFrontendLibrary {
    "frontend", Library::Core, kTypeCreators, {}, {}, installFrontend};

} // namespace

ORVEK_LINKED_LIBRARY(kFrontendLibrary)

} // namespace orvek
