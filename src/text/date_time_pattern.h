// The two pattern languages of dt::fmt: calendar fields of a DateTime read in UTC, and the
// split of an Interval into days, hours, minutes, seconds and a fraction. Patterns are read
// byte by byte; a run of one repeated byte picks a field's form. Bad patterns are faults.
#pragma once

#include "text/date_time.h"

#include <string>
#include <string_view>

namespace orvek {

// The text of a time or a span in a pattern. One past the bound of a String is refused naming
// dt::fmt at the field that takes it there, before the rest of the pattern is read.
std::string formatDateTimePattern(const DateTimeData& t, std::string_view pattern);
std::string formatIntervalPattern(int64_t nanos, std::string_view pattern);

// The shared routines, exposed for their tests.
// The magnitude of n, zero- or blank-padded in front to the width, never cut.
std::string padZeroInt(int32_t n, int width);
std::string padSpaceInt(int32_t n, int width);
// The leading `digits` (clamped to 1 to 9) of a nine-digit fraction, truncated.
std::string fracDigitsFromNsec(int32_t nanos, int digits);

} // namespace orvek
