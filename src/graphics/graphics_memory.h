// The one memory cap of the graphics library: every matrix and raster it makes is measured
// against it before anything is allocated, so an oversized shape is a fault, never an abort.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvek::graphics {

// The most storage one matrix or raster of the library may take.
inline constexpr uint64_t kGraphicsMemoryCap = uint64_t {256} << 20;

// Faults "%s: %d×%d is too large" (who, rows, cols) unless rows × cols cells fit an Int and
// their storage, cellBits bits each, fits the cap. The product is taken in 64 bits, so no shape
// wraps into a small one; rows and cols are positive.
void requireShapeWithinCap(std::string_view who, int32_t rows, int32_t cols, uint32_t cellBits);

} // namespace orvek::graphics
