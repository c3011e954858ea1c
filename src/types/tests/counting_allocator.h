// A global operator new that counts the allocations of the calling thread while counting is
// on. It replaces the program's allocation functions, so exactly one translation unit of a
// program includes this header.
#pragma once

#include <cstdlib>
#include <functional>
#include <new>

namespace orvek::testing {

inline thread_local bool tCountAllocations = false;
inline thread_local long tAllocations = 0;

[[gnu::noinline]] inline void* countedAlloc(std::size_t n) {
    if (tCountAllocations) tAllocations++;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

// Allocations made by `calls` runs of fn, after one run that lets buffers grow.
inline long allocationsOf(const std::function<void()>& fn, int calls = 100) {
    fn();
    tAllocations = 0;
    tCountAllocations = true;
    for (int i = 0; i < calls; i++)
        fn();
    tCountAllocations = false;
    return tAllocations;
}

} // namespace orvek::testing

void* operator new(std::size_t n) {
    return orvek::testing::countedAlloc(n);
}
void* operator new[](std::size_t n) {
    return orvek::testing::countedAlloc(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
