// The bounds of the graphics library's shapes and stores.
#include "graphics/graphics_memory.h"

#include "kernel/error.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>

namespace orvek::graphics {

bool cellCountFits(int32_t rows, int32_t cols) noexcept {
    constexpr auto kMaxCells = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    return static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) <= kMaxCells;
}

void requireCellCount(std::string_view who, int32_t rows, int32_t cols) {
    if (!cellCountFits(rows, cols)) raisef("%s: %d×%d is too large", who, rows, cols);
}

void requireRasterSides(std::string_view who, int32_t rows, int32_t cols) {
    if (rows > kMaxRasterSide || cols > kMaxRasterSide)
        raisef("%s: %d×%d is too large", who, rows, cols);
}

uint64_t machineMemoryBytes() noexcept {
    struct sysinfo si { };
    if (::sysinfo(&si) != 0) return std::numeric_limits<uint64_t>::max();
    return (uint64_t {si.totalram} + si.totalswap) * (si.mem_unit ? si.mem_unit : 1);
}

namespace {

constexpr uint64_t kUnknown = std::numeric_limits<uint64_t>::max();

// The number after "name" at the start of a line of a file of named fields (/proc/meminfo,
// /proc/self/status, a control group's memory.stat), times scale; kUnknown when it is missing.
uint64_t fieldOf(const char* file, std::string_view name, uint64_t scale) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0)
            return std::stoull(line.substr(name.size())) * scale;
    }
    return kUnknown;
}

// The number a control group's file holds; kUnknown for "max", a missing file or a limit so
// high that it stands for none.
uint64_t numberIn(const std::string& file) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text.empty() || text[0] < '0' || text[0] > '9') return kUnknown;
    const uint64_t n = std::stoull(text);
    return n >= (uint64_t {1} << 62) ? kUnknown : n;
}

// What a limit leaves beside what is in use, or kUnknown when there is no limit.
uint64_t roomUnder(uint64_t limit, uint64_t used) {
    if (limit == kUnknown || used == kUnknown) return limit;
    return limit > used ? limit - used : 0;
}

// The room left under the memory limits of the control group at path, below the mount root,
// and of every group above it: the least of them. The file cache that the kernel reclaims
// first does not count as used.
uint64_t cgroupRoom(const std::string& root, std::string path, bool v2) {
    const char* limitFile = v2 ? "/memory.max" : "/memory.limit_in_bytes";
    const char* usageFile = v2 ? "/memory.current" : "/memory.usage_in_bytes";
    const char* cacheField = v2 ? "inactive_file " : "total_inactive_file ";
    uint64_t room = kUnknown;
    for (;;) {
        const std::string dir = root + path;
        const uint64_t limit = numberIn(dir + limitFile);
        if (limit != kUnknown) {
            uint64_t used = numberIn(dir + usageFile);
            const uint64_t cache = fieldOf((dir + "/memory.stat").c_str(), cacheField, 1);
            if (used != kUnknown && cache != kUnknown) used -= std::min(used, cache);
            room = std::min(room, roomUnder(limit, used));
        }
        if (path.empty() || path == "/") return room;
        path.resize(path.rfind('/'));
    }
}

// The least room under the process's control groups: the unified hierarchy's ("0::/path") and
// the memory controller's of the older one ("N:memory:/path"). A group outside the mounted tree
// (a namespace's own) is looked for from the mount's root.
uint64_t cgroupsRoom() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    uint64_t room = kUnknown;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        const size_t second = line.find(':', colon + 1);
        if (colon == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(colon + 1, second - colon - 1);
        const std::string path = line.substr(second + 1);
        if (controllers.empty()) {
            room = std::min(room, cgroupRoom("/sys/fs/cgroup", path, true));
            room = std::min(room, cgroupRoom("/sys/fs/cgroup/unified", path, true));
        } else if (controllers == "memory") {
            room = std::min(room, cgroupRoom("/sys/fs/cgroup/memory", path, false));
        }
    }
    return room;
}

// The room an address-space or data limit leaves beside what the process has mapped.
uint64_t rlimitRoom(int resource, std::string_view mappedField) {
    struct rlimit lim { };
    if (::getrlimit(resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return kUnknown;
    return roomUnder(lim.rlim_cur, fieldOf("/proc/self/status", mappedField, 1024));
}

} // namespace

uint64_t availableMemoryBytes() noexcept {
    try {
        const uint64_t free = fieldOf("/proc/meminfo", "MemAvailable:", 1024);
        const uint64_t swap = fieldOf("/proc/meminfo", "SwapFree:", 1024);
        uint64_t room
            = free == kUnknown ? machineMemoryBytes() : free + (swap == kUnknown ? 0 : swap);
        room = std::min(room, rlimitRoom(RLIMIT_AS, "VmSize:"));
        room = std::min(room, rlimitRoom(RLIMIT_DATA, "VmData:"));
        return std::min(room, cgroupsRoom());
    } catch (const std::exception&) {
        // A file the system wrote in another form than its documented one says nothing.
        return machineMemoryBytes();
    }
}

bool allocatable(uint64_t count, uint64_t size) noexcept {
    // Below this no machine that runs the program lacks the memory, and no system call is made.
    constexpr uint64_t kSurelyThere = uint64_t {64} << 20;
    constexpr auto kMaxBlock = static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max());
    if (size != 0 && count > kMaxBlock / size) return false;
    const uint64_t bytes = count * size;
    return bytes <= kSurelyThere || bytes <= std::min(kMaxBlock, availableMemoryBytes());
}

void requireAllocatable(uint64_t count, uint64_t size) {
    if (!allocatable(count, size)) throw std::bad_alloc();
}

void adviseHugePages(void* p, size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t {2} << 20;
    if (bytes < 2 * kHuge) return;
    const auto begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    // A refusal leaves ordinary pages, which serve as well, only more slowly.
    if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p, (void)bytes;
#endif
}

} // namespace orvek::graphics
