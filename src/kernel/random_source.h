// The one process-wide pseudo-random source: seeded unpredictably when first used and never
// seeded again, shared by every thread (list shuffles draw from it).
#pragma once

#include <cstdint>

namespace orvek {

// A number drawn uniformly from 0 to bound inclusive.
uint32_t randomUpTo(uint32_t bound);

} // namespace orvek
