// The characters source text may never hold as themselves: invisible characters and
// text-direction controls, which make a program read differently from how it runs.
#pragma once

#include <cstdint>

namespace orvek {

bool isDangerousRune(int32_t cp);

} // namespace orvek
