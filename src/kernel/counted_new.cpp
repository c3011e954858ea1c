// The global allocation functions, replaced so that every block the program asks for through
// them counts into its thread's allocation debt (alloc_debt.h) on its way to malloc: the
// storage of lists, maps, texts and every other container grows through them, however it is
// reached, the over-aligned forms too (the ring of a pipe, the queue around it). They are weak,
// so a program that brings its own (the tests that count or refuse allocations) keeps those.
// The library's deletes, the aligned ones too, free with free(), which fits both malloc and
// aligned_alloc. The sanitizer builds keep their allocator's own functions, which check that
// each block is freed the way it was made, and count through its allocation hook instead,
// which sees every block however it is aligned.
#include "kernel/alloc_debt.h"

#include <cstdint>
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

// Asks for the block until it comes, running the new-handler between tries.
template <class Try> void* untilAllocated(Try attempt) {
    for (;;) {
        if (void* p = attempt()) return p;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* countedAllocate(std::size_t n) {
    orvek::alloc_debt::note(n);
    return untilAllocated([n] { return std::malloc(n == 0 ? 1 : n); });
}

// aligned_alloc wants a size that is a multiple of the alignment, so the block is rounded up to
// one, and that is what counts.
void* countedAllocateAligned(std::size_t n, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    if (align == 0 || (align & (align - 1)) != 0 || n > SIZE_MAX - align) throw std::bad_alloc();
    const std::size_t size = ((n == 0 ? 1 : n) + align - 1) & ~(align - 1);
    orvek::alloc_debt::note(size);
    return untilAllocated([align, size] { return std::aligned_alloc(align, size); });
}

template <class... Args> void* orNull(void* (*allocate)(Args...), Args... args) noexcept {
    try {
        return allocate(args...);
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
    return orNull(countedAllocate, n);
}
[[gnu::weak]] void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return orNull(countedAllocate, n);
}
[[gnu::weak]] void* operator new(std::size_t n, std::align_val_t alignment) {
    return countedAllocateAligned(n, alignment);
}
[[gnu::weak]] void* operator new[](std::size_t n, std::align_val_t alignment) {
    return countedAllocateAligned(n, alignment);
}
[[gnu::weak]] void* operator new(
    std::size_t n, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return orNull(countedAllocateAligned, n, alignment);
}
[[gnu::weak]] void* operator new[](
    std::size_t n, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return orNull(countedAllocateAligned, n, alignment);
}

#endif
