// The creators of the language types that belong to the front end, rows of its library record:
// the tokenizer's Parser and TokenType, and Word with its WordFlags.
#pragma once

#include "types/type.h"

#include <string_view>

namespace orvek {

Ref<Type> createParserType(std::string_view name);
Ref<Type> createTokenTypeType(std::string_view name);
Ref<Type> createWordFlagsType(std::string_view name);
Ref<Type> createWordType(std::string_view name);

} // namespace orvek
