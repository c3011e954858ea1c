// The report of a failed assertion.
#include "kernel/assert.h"

#include <cstdio>
#include <cstdlib>

namespace orvek {

void assertFailed(const char* condition, const char* file, int line) noexcept {
    std::fprintf(
        stderr, "orvek-pi: internal error: %s:%d: assertion failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace orvek
