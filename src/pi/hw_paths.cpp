// The paths in force, shared by the readers of the board layer.
#include "pi/hw_paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace orvek::pi {

namespace {

// Keeps the one set of board paths the process uses, along with helpers that read a whole file or
// choose a device path. setHwPaths replaces the whole record and hwPaths hands out a shared
// pointer to the present one, both under this mutex. A reader therefore keeps a consistent set
// even when the paths are replaced meanwhile.
std::mutex gPathsMu;

// Allocated once and never deleted, so it outlives the destruction of statics at exit. Callers
// hold gPathsMu while they use the reference.
std::shared_ptr<const HwPaths>& currentPaths() {
    static auto* p = new std::shared_ptr<const HwPaths>(
        std::make_shared<const HwPaths>(HwPaths::rootedAt("/")));
    return *p;
}

} // namespace

HwPaths HwPaths::rootedAt(const std::string& root) {
    std::string r = root;
    // "/" becomes empty and "/tmp/t/" becomes "/tmp/t", so the joined paths get no double slash.
    while (!r.empty() && r.back() == '/')
        r.pop_back();
    return HwPaths {{r + "/proc/device-tree/model", r + "/sys/firmware/devicetree/base/model"},
        r + "/sys/kernel/debug/pinctrl", r + "/dev", r + "/sys/class/pwm"};
}

std::shared_ptr<const HwPaths> hwPaths() {
    std::lock_guard lock(gPathsMu);
    return currentPaths();
}

void setHwPaths(HwPaths paths) {
    // Built before the lock is taken, which keeps the allocation out of the locked part.
    auto next = std::make_shared<const HwPaths>(std::move(paths));
    std::lock_guard lock(gPathsMu);
    currentPaths() = std::move(next);
}

Outcome<std::string> readHwFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errorf("open %s: %s", path, std::strerror(errno));
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Saved first, because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        if (n < 0) return errorf("read %s: %s", path, std::strerror(err));
        return text;
    }
}

std::string devicePath(const char* variable, const std::string& fallback) {
    const char* v = std::getenv(variable);
    return v && *v ? std::string(v) : fallback;
}

} // namespace orvek::pi
