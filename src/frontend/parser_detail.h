// Helpers that the tokenizer's source files share with each other; the rest of the system
// goes through parser.h.
#pragma once

#include "frontend/parser.h"
#include "kernel/format.h"

#include <string>
#include <string_view>

namespace orvek {

// Cuts the text at each "::": every part must be non-empty and a valid identifier without
// backslash. The messages name the whole text.
Error validateDoubleColonParts(std::string_view text);

// A word that began with a stack-selector prefix, as a compound path with that selector.
Error classifySelectorPath(const PeeledSelector& peeled, TokenType& type, Value& value);

// Appends a rune as UTF-8, the ASCII ones without the general encoder: the tokenizer appends
// every rune of its sources this way.
inline void appendRune(std::string& out, int32_t r) {
    if (static_cast<uint32_t>(r) < 0x80) {
        out.push_back(static_cast<char>(r));
    } else {
        appendUtf8(out, r);
    }
}

// Whether a rune needs the full test of isDangerousRune: printable ASCII, tab and the line
// ends never do.
inline bool mayBeDangerous(int32_t r) {
    if (r < 0x20) return r != '\t' && r != '\n' && r != '\r';
    return r >= 0x7F;
}

// The value of a block comment: the body between "/*" and the last "*/", trimmed.
std::string elideBlockCommentBody(std::string_view text);

} // namespace orvek
