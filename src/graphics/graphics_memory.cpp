// The memory cap of the graphics library.
#include "graphics/graphics_memory.h"

#include "kernel/error.h"

#include <limits>

namespace orvek::graphics {

void requireShapeWithinCap(std::string_view who, int32_t rows, int32_t cols, uint32_t cellBits) {
    constexpr auto kMaxCells = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    const uint64_t cells = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
    // Below 2^31 cells the storage in bits cannot pass 64 bits.
    if (cells > kMaxCells || (cells * cellBits + 7) / 8 > kGraphicsMemoryCap)
        raisef("%s: %d×%d is too large", who, rows, cols);
}

} // namespace orvek::graphics
