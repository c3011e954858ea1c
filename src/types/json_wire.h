// The JSON forms of the scalars: quoting text as a JSON string literal with the system's one
// set of JSON settings, reading a JSON number into an Int or a Float, and the two
// `_renderJson` bodies that append a value to the StringBuilder on top of the Z stack.
#pragma once

#include "types/member_table.h"

#include <string>
#include <string_view>

namespace orvek {

// The text as a JSON string literal: "<", ">", "&", U+2028 and U+2029 as \u escapes, the
// controls as \b, \t, \n, \f, \r or \u00xx, and each byte that is not valid UTF-8 as U+FFFD.
std::string stringJsonWire(std::string_view text);
// Appends the literal instead of returning it.
void appendJsonWireString(std::string& out, std::string_view text);

// Reads a JSON number: an Int when the text is an integer within the Int range, otherwise
// the nearest Float. Answers false, leaving `out` alone, when the text is no number.
bool parseJsonWireNumber(std::string_view text, Value& out);

// The `_renderJson` of the non-String scalars (and of every value whose JSON form is its
// `_toString` text unquoted) and the `_renderJson` of String, as member-row handlers.
void nativeRenderJson(RunFrame& frame, const TypeObjPair& receiver, int32_t subCode);
void nativeRenderJsonString(RunFrame& frame, const TypeObjPair& receiver, int32_t subCode);

} // namespace orvek
