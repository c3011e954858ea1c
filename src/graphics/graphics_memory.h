// The one memory cap of the graphics library: every matrix and raster it makes is measured
// against it before anything is allocated, so an oversized shape is a fault, never an abort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace orvek::graphics {

// The most storage one matrix or raster of the library may take.
inline constexpr uint64_t kGraphicsMemoryCap = uint64_t {256} << 20;

// Faults "%s: %d×%d is too large" (who, rows, cols) unless rows × cols cells fit an Int and
// their storage, cellBits bits each, fits the cap. The product is taken in 64 bits, so no shape
// wraps into a small one; rows and cols are positive.
void requireShapeWithinCap(std::string_view who, int32_t rows, int32_t cols, uint32_t cellBits);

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
