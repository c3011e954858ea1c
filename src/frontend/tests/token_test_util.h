// Small helpers for the tokenizer tests: reading whole inputs and naming errors.
#pragma once

#include "frontend/parser.h"

#include <string>
#include <vector>

namespace orvek::test {

// Every token of a text (line ends and comments included) and the error that ended it.
struct Lexed {
    std::vector<Token> tokens;
    Error err;
    bool open = false;
    Ref<Parser> parser;
};

inline Lexed lexAll(std::string text) {
    Lexed out;
    out.parser = Parser::overString({});
    out.err = out.parser->parseLine(std::move(text), out.tokens, out.open);
    return out;
}

inline std::string errText(const Error& e) {
    return e ? e->text() : std::string("<no error>");
}

// The compound path of a value as "segments|selector", or "<not a path>".
inline std::string pathOf(const Value& v) {
    const auto* path = v.as<CompoundPath>();
    return path ? path->path + "|" + std::to_string(path->stackSelector) : "<not a path>";
}

} // namespace orvek::test
