// The bounds of what the graphics library makes: a matrix holds at most the cells an Int
// counts, the rasteriser draws on sides of at most 32767 pixels, and no store is asked for
// beyond the memory the system can give it now. Shapes are measured in 64 bits before anything
// is allocated, so an oversized one is a fault, never an abort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace orvek::graphics {

// The longest side the vector rasteriser takes.
inline constexpr int32_t kMaxRasterSide = 32767;

// Whether rows × cols cells, both positive, are within what an Int counts.
bool cellCountFits(int32_t rows, int32_t cols) noexcept;
// Faults "%s: %d×%d is too large" (who, rows, cols) when rows × cols cells pass what an Int
// counts; rows and cols are positive.
void requireCellCount(std::string_view who, int32_t rows, int32_t cols);
// Faults "%s: %d×%d is too large" when a side passes kMaxRasterSide.
void requireRasterSides(std::string_view who, int32_t rows, int32_t cols);

// The memory the machine has, its RAM and swap, in bytes.
uint64_t machineMemoryBytes() noexcept;
// The bytes the system can give this process now: the least of its available memory and free
// swap, the room left under its address-space and data limits, and the room left under the
// memory limit of each of its control groups. The most one store is let ask for.
uint64_t availableMemoryBytes() noexcept;
// The bytes of rows × cols cells of cellBytes each, 0 when a side is not positive: what a word
// that makes such a store tells its StoreRoom (kernel/store_room.h) before the shape is checked.
inline uint64_t shapeBytes(int32_t rows, int32_t cols, uint64_t cellBytes) noexcept {
    if (rows <= 0 || cols <= 0) return 0;
    return static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) * cellBytes;
}

// Whether count items of size bytes may be asked for: within what one block can address and
// within the memory the system can give now. The product is taken without overflow.
bool allocatable(uint64_t count, uint64_t size) noexcept;
// Throws std::bad_alloc, which a run reports as "out of memory", unless allocatable: a store
// the system cannot give is refused before the allocator is asked, where the kernel might grant
// it and end this or another process once its pages are touched or, in a 32-bit process, the
// size might wrap into a small block.
void requireAllocatable(uint64_t count, uint64_t size);

// Offers the whole 2 MiB stretches of a block of several megabytes to the kernel as huge pages,
// where it grants them on request; smaller blocks, and kernels without them, are left alone.
void adviseHugePages(void* p, size_t bytes) noexcept;

// The standard allocator for the library's large stores of cells and pixels, but each block is
// advised before anything touches it: filling a picture of 32 MB then costs a few page faults
// rather than one for every 4 KiB, which in a fresh block outweighed decoding it.
template <class T> struct LargeBlockAllocator {
    using value_type = T;
    LargeBlockAllocator() noexcept = default;
    template <class U> LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept { }
    T* allocate(size_t n) {
        requireAllocatable(n, sizeof(T));
        T* p = std::allocator<T>().allocate(n);
        adviseHugePages(p, n * sizeof(T));
        return p;
    }
    void deallocate(T* p, size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
    friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator&) noexcept {
        return true;
    }
};

} // namespace orvek::graphics
