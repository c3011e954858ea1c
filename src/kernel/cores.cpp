/*
 * Counts the cores open to the calling thread and keeps the first answer for the whole process.
 */
#include "kernel/cores.h"

#include <sched.h>
#include <unistd.h>

namespace orvek {

namespace {

int32_t countCores() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        if (const int n = CPU_COUNT(&set); n > 0) return n;
    }
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, so the answer is at least 1.
    return n > 0 ? static_cast<int32_t>(n) : 1;
}

} // namespace

int32_t processCoreCount() noexcept {
    static const int32_t n = countCores();
    return n;
}

} // namespace orvek
