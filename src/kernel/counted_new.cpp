// The global allocation functions, replaced so that every block the program asks for through
// them counts into its thread's allocation debt (alloc_debt.h) on its way to malloc: the
// storage of lists, maps, texts and every other container grows through them, however it is
// reached. They are weak, so a program that brings its own (the tests that count or refuse
// allocations) keeps those. The library's deletes free with free(), which fits. The sanitizer
// builds keep their allocator's own functions, which check that each block is freed the way
// it was made, and count through its allocation hook instead.
#include "kernel/alloc_debt.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVEK_ALLOCATOR_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVEK_ALLOCATOR_HOOK 1
#endif
#endif

#ifdef ORVEK_ALLOCATOR_HOOK

extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, std::size_t), void (*freeHook)(const volatile void*));

namespace {

void countHookedAllocation(const volatile void*, std::size_t n) {
    orvek::alloc_debt::note(n);
}

void ignoreHookedFree(const volatile void*) { }

[[maybe_unused]] const int gAllocationHooked
    = __sanitizer_install_malloc_and_free_hooks(countHookedAllocation, ignoreHookedFree);

} // namespace

#else

namespace {

void* countedAllocate(std::size_t n) {
    orvek::alloc_debt::note(n);
    for (;;) {
        if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* countedAllocateOrNull(std::size_t n) noexcept {
    try {
        return countedAllocate(n);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

[[gnu::weak]] void* operator new(std::size_t n) {
    return countedAllocate(n);
}
[[gnu::weak]] void* operator new[](std::size_t n) {
    return countedAllocate(n);
}
[[gnu::weak]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return countedAllocateOrNull(n);
}
[[gnu::weak]] void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return countedAllocateOrNull(n);
}

#endif
