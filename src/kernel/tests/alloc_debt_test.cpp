// What the allocation debt counts: the blocks of the global allocation functions, the
// over-aligned forms too, which a pipe's ring and the queue around it are made with.
#include "kernel/alloc_debt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace orvek {
namespace {

constexpr auto kAlign = std::align_val_t {64};

// Keeps the compiler from leaving out an allocation that nothing reads.
void keep(void* p) {
    asm volatile("" : : "r"(p) : "memory");
}

struct AlignedCase {
    const char* form;
    std::size_t bytes;
    void* (*allocate)(std::size_t);
    void (*free)(void*);
};

const AlignedCase kAlignedCases[] = {
    {"new", 4096, [](std::size_t n) { return ::operator new(n, kAlign); },
        [](void* p) { ::operator delete(p, kAlign); }},
    {"new[]", 4096, [](std::size_t n) { return ::operator new[](n, kAlign); },
        [](void* p) { ::operator delete[](p, kAlign); }},
    {"nothrow new", 4096, [](std::size_t n) { return ::operator new(n, kAlign, std::nothrow); },
        [](void* p) { ::operator delete(p, kAlign, std::nothrow); }},
    {"nothrow new[]", 4096, [](std::size_t n) { return ::operator new[](n, kAlign, std::nothrow); },
        [](void* p) { ::operator delete[](p, kAlign, std::nothrow); }},
    {"new of a size that is no multiple of the alignment", 1000,
        [](std::size_t n) { return ::operator new(n, kAlign); },
        [](void* p) { ::operator delete(p, kAlign); }},
};

TEST(AllocationDebt, OverAlignedBlocksCountTheirBytes) {
    for (const AlignedCase& c : kAlignedCases) {
        // Room enough for the block, so that no telling refills the room meanwhile.
        if (alloc_debt::tRoom < 2 * static_cast<int64_t>(c.bytes))
            alloc_debt::note(static_cast<std::size_t>(std::max<int64_t>(alloc_debt::tRoom, 0)) + 1);
        const int64_t before = alloc_debt::tRoom;
        void* p = c.allocate(c.bytes);
        const int64_t after = alloc_debt::tRoom;
        keep(p);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % static_cast<std::size_t>(kAlign), 0u)
            << c.form;
        c.free(p);
        EXPECT_GE(before - after, static_cast<int64_t>(c.bytes)) << c.form;
    }
}

} // namespace
} // namespace orvek
