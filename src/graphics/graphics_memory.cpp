// The memory cap of the graphics library.
#include "graphics/graphics_memory.h"

#include "kernel/error.h"

#include <limits>
#include <sys/mman.h>

namespace orvek::graphics {

void requireShapeWithinCap(std::string_view who, int32_t rows, int32_t cols, uint32_t cellBits) {
    constexpr auto kMaxCells = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    const uint64_t cells = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
    // Below 2^31 cells the storage in bits cannot pass 64 bits.
    if (cells > kMaxCells || (cells * cellBits + 7) / 8 > kGraphicsMemoryCap)
        raisef("%s: %d×%d is too large", who, rows, cols);
}

void adviseHugePages(void* p, size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t {2} << 20;
    if (bytes < 2 * kHuge) return;
    const auto begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    // A refusal leaves ordinary pages, which serve as well, only more slowly.
    if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p, (void)bytes;
#endif
}

} // namespace orvek::graphics
