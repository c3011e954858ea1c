// Helpers that the tokenizer's source files share with each other; the rest of the system
// goes through parser.h.
#pragma once

#include "frontend/parser.h"

#include <string>
#include <string_view>

namespace orvek {

// Cuts the text at each "::": every part must be non-empty and a valid identifier without
// backslash. The messages name the whole text.
Error validateDoubleColonParts(std::string_view text);

// A word that began with a stack-selector prefix, as a compound path with that selector.
Error classifySelectorPath(const PeeledSelector& peeled, int32_t& type, Value& value);

// The value of a block comment: the body between "/*" and the last "*/", trimmed.
std::string elideBlockCommentBody(std::string_view text);

} // namespace orvek
