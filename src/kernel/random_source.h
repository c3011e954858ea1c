// The one process-wide pseudo-random source: seeded unpredictably when first used and never
// seeded again, shared by every thread (list shuffles draw from it).
#pragma once

#include <cstdint>

namespace orvek {

// A number drawn uniformly from 0 to bound inclusive.
uint32_t randomUpTo(uint32_t bound);
// A float drawn uniformly from [0, 1): a multiple of 2^-24, so that no rounding to the
// float's precision can reach 1.
float randomUnitFloat();
// The float of [0, 1) that 64 random bits stand for; their top 24 bits decide it.
constexpr float unitFloatFromBits(uint64_t bits) noexcept {
    return static_cast<float>(bits >> 40) * 0x1p-24f;
}
// A standard normal deviate: mean 0, standard deviation 1.
double randomNormal();

} // namespace orvek
