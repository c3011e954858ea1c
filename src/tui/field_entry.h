// What a field dialog's inputs show at first and how their typed text is read back: the
// numbers are read strictly, so that a typo is refused instead of turning into a different
// value.
#pragma once

#include "kernel/value.h"
#include "tui/ui_protocol.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvek::tui {

// The input's initial text for a default of the kind; empty for a check box's.
std::string formatDefault(std::string_view name, FieldKind kind, const Value& defaultValue);

// Base 10, an optional sign, at least one digit, within Int, blanks around allowed; nothing
// for anything else.
std::optional<int32_t> parseIntEntry(std::string_view text);

// Decimal with an optional exponent, hexadecimal with its binary exponent, or the words for
// infinity (with an optional sign) and for not-a-number (without), in any case, blanks around
// allowed; read at 64-bit precision and rounded to Float. Nothing for other text and for
// magnitudes beyond the 64-bit range; ones too small for it read as zero.
std::optional<float> parseFloatEntry(std::string_view text);

} // namespace orvek::tui
