// Number literals: which words are numbers and how they become an Int, a Uint or a Float; the
// tokenizer reads them with these, and so do the casts of text to numbers.
#pragma once

#include "kernel/error.h"
#include "kernel/token_type.h"
#include "kernel/value.h"

#include <cstdint>
#include <string_view>

namespace orvek {

// A decimal digit of any script (Unicode category Nd).
bool isUnicodeDecimalDigit(int32_t cp);
bool looksLikeNumberStart(std::string_view word);
// Returns the token type (Int, Uint or Float with Literal) and the value, or an error.
Error parseNumberLiteral(std::string_view text, TokenType& type, Value& value);
Error parseIntegralLiteral(std::string_view text, uint64_t& value);

} // namespace orvek
