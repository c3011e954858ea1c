// The bounds of the graphics library's shapes and stores.
#include "graphics/graphics_memory.h"

#include "kernel/error.h"

#include <algorithm>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <sys/sysinfo.h>

namespace orvek::graphics {

void requireCellCount(std::string_view who, int32_t rows, int32_t cols) {
    constexpr auto kMaxCells = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    if (static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) > kMaxCells)
        raisef("%s: %d×%d is too large", who, rows, cols);
}

void requireRasterSides(std::string_view who, int32_t rows, int32_t cols) {
    if (rows > kMaxRasterSide || cols > kMaxRasterSide)
        raisef("%s: %d×%d is too large", who, rows, cols);
}

uint64_t machineMemoryBytes() noexcept {
    struct sysinfo si { };
    if (::sysinfo(&si) != 0) return std::numeric_limits<uint64_t>::max();
    return (uint64_t {si.totalram} + si.totalswap) * (si.mem_unit ? si.mem_unit : 1);
}

bool allocatable(uint64_t count, uint64_t size) noexcept {
    // Below this no machine that runs the program lacks the memory, and no system call is made.
    constexpr uint64_t kSurelyThere = uint64_t {64} << 20;
    constexpr auto kMaxBlock = static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max());
    if (size != 0 && count > kMaxBlock / size) return false;
    const uint64_t bytes = count * size;
    return bytes <= kSurelyThere || bytes <= std::min(kMaxBlock, machineMemoryBytes());
}

void requireAllocatable(uint64_t count, uint64_t size) {
    if (!allocatable(count, size)) throw std::bad_alloc();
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
