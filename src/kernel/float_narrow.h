// The rounding of a double result to the Float of this build, shared by the number literals
// and the math words.
#pragma once

#include <cmath>
#include <limits>

namespace orvek {

// Rounds a double to the nearest float. From half an ulp above the largest float on, rounding
// to nearest reaches infinity; C++ leaves the conversion of such a double undefined, so the
// overflow is made explicit.
inline float narrowToFloat(double d) {
    constexpr double kFloatOverflow = 0x1.ffffffp127;
    if (std::isfinite(d) && std::fabs(d) >= kFloatOverflow) {
        return std::signbit(d) ? -std::numeric_limits<float>::infinity()
                               : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(d);
}

} // namespace orvek
