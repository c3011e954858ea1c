// Assertions for invariants that no program can break. A failed one is a defect of this
// system, not of the program being run: it is reported with its place and the process ends,
// instead of raising a language fault that a program could catch.
#pragma once

namespace orvek {

[[noreturn]] __attribute__((cold, noinline)) void assertFailed(
    const char* condition, const char* file, int line) noexcept;

} // namespace orvek

// Checked in every build: for cold paths (arguments the layers above always supply).
#define ORVEK_ASSERT(cond)                                                                         \
    (__builtin_expect(!!(cond), 1) ? static_cast<void>(0)                                          \
                                   : ::orvek::assertFailed(#cond, __FILE__, __LINE__))

// Checked in the test and sanitizer builds only: for accessors on the run loop's hot paths,
// whose callers have already tested what is asserted.
#ifdef NDEBUG
#define ORVEK_DEBUG_ASSERT(cond) static_cast<void>(0)
#else
#define ORVEK_DEBUG_ASSERT(cond) ORVEK_ASSERT(cond)
#endif
