// The global allocation functions over malloc and free, with refusals armed by the tests (see
// failing_alloc.h). They replace the program's own (kernel/counted_new.cpp, whose forms are
// weak) and the sanitizers' operator new, and count into the allocation debt as the program's
// do; under a sanitizer its malloc hook counts them, as it counts every block.
#include "failalloc/failing_alloc.h"

#include "kernel/alloc_debt.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVEK_FAILALLOC_HOOKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVEK_FAILALLOC_HOOKED 1
#endif
#endif

namespace orvek::testing {
namespace {

constexpr size_t kMaxPrefixes = 8;
constexpr size_t kNameBytes = 16;

struct Armed {
    uint32_t every = 0;
    size_t count = 0;
    std::array<std::array<char, kNameBytes>, kMaxPrefixes> prefixes {};
    // The one made before it: every one made stays reachable, so a leak checker finds none
    // lost when a program arms and disarms several times.
    const Armed* madeBefore = nullptr;
};

// Published whole and never freed, so a thread that reads it while it is replaced reads either.
std::atomic<const Armed*> gArmed {nullptr};
// The last one made, armed or not.
std::atomic<const Armed*> gLastMade {nullptr};
std::atomic<uint64_t> gSeen {0};
std::atomic<uint64_t> gRefused {0};

thread_local bool tInside = false;

bool firstThread() {
    return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

// Asked at every allocation, not kept: a thread starts under its maker's name and is named just
// after.
bool threadMatches(const Armed& armed) {
    if (firstThread()) return false;
    std::array<char, kNameBytes> name {};
    ::prctl(PR_GET_NAME, name.data(), 0, 0, 0);
    for (size_t i = 0; i < armed.count; i++) {
        const char* prefix = armed.prefixes[i].data();
        if (std::strncmp(name.data(), prefix, std::strlen(prefix)) == 0) return true;
    }
    return false;
}

bool refuseThis() {
    const Armed* armed = gArmed.load(std::memory_order_acquire);
    if (armed == nullptr || armed->every == 0 || tInside) return false;
    tInside = true;
    bool refuse = false;
    if (threadMatches(*armed))
        refuse = gSeen.fetch_add(1, std::memory_order_relaxed) % armed->every == armed->every - 1;
    tInside = false;
    if (refuse) gRefused.fetch_add(1, std::memory_order_relaxed);
    return refuse;
}

void note([[maybe_unused]] size_t n) {
#ifndef ORVEK_FAILALLOC_HOOKED
    orvek::alloc_debt::note(n);
#endif
}

void* allocate(size_t n) {
    if (refuseThis()) return nullptr;
    note(n);
    return std::malloc(n == 0 ? 1 : n);
}

void* allocateAligned(size_t n, std::align_val_t alignment) {
    const auto align = static_cast<size_t>(alignment);
    if (align == 0 || (align & (align - 1)) != 0 || n > SIZE_MAX - align) return nullptr;
    if (refuseThis()) return nullptr;
    const size_t size = ((n == 0 ? 1 : n) + align - 1) & ~(align - 1);
    note(size);
    return std::aligned_alloc(align, size);
}

void* orThrow(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

bool parse(std::string_view spec, Armed& out) {
    const size_t colon = spec.find(':');
    if (colon == std::string_view::npos) return false;
    const auto [end, ec] = std::from_chars(spec.data(), spec.data() + colon, out.every);
    if (ec != std::errc() || end != spec.data() + colon || out.every == 0) return false;
    std::string_view rest = spec.substr(colon + 1);
    for (;;) {
        const size_t comma = rest.find(',');
        const std::string_view prefix = rest.substr(0, comma);
        if (out.count == kMaxPrefixes || prefix.size() >= kNameBytes) return false;
        std::memcpy(out.prefixes[out.count].data(), prefix.data(), prefix.size());
        out.count++;
        if (comma == std::string_view::npos) return true;
        rest = rest.substr(comma + 1);
    }
}

[[maybe_unused]] const bool gArmedFromEnvironment = [] {
    const char* spec = std::getenv("ORVEK_FAIL_ALLOC");
    return spec != nullptr && armAllocationFailures(spec);
}();

} // namespace

bool armAllocationFailures(std::string_view spec) {
    if (spec.empty()) {
        gArmed.store(nullptr, std::memory_order_release);
        return true;
    }
    Armed parsed;
    if (!parse(spec, parsed)) return false;
    // Made while nothing is armed on this thread, and kept for good (see gArmed).
    tInside = true;
    parsed.madeBefore = gLastMade.load(std::memory_order_acquire);
    const Armed* made = new Armed(parsed);
    gLastMade.store(made, std::memory_order_release);
    tInside = false;
    gSeen.store(0, std::memory_order_relaxed);
    gArmed.store(made, std::memory_order_release);
    return true;
}

uint64_t refusedAllocations() {
    return gRefused.load(std::memory_order_relaxed);
}

} // namespace orvek::testing

using orvek::testing::allocate;
using orvek::testing::allocateAligned;
using orvek::testing::orThrow;

void* operator new(std::size_t n) {
    return orThrow(allocate(n));
}
void* operator new[](std::size_t n) {
    return orThrow(allocate(n));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocate(n);
}
void* operator new(std::size_t n, std::align_val_t alignment) {
    return orThrow(allocateAligned(n, alignment));
}
void* operator new[](std::size_t n, std::align_val_t alignment) {
    return orThrow(allocateAligned(n, alignment));
}
void* operator new(std::size_t n, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(n, alignment);
}
void* operator new[](std::size_t n, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(n, alignment);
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
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
