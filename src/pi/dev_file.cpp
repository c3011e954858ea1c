// The system's backend for the bus nodes: open, ioctl and close on a descriptor.
#include "pi/dev_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

namespace orvek::pi {

namespace {

class LinuxDevFile final : public DevFile {
public:
    explicit LinuxDevFile(int fd)
        : fd_(fd) { }
    ~LinuxDevFile() override { ::close(fd_); }
    // Copying is barred because two objects holding one descriptor would close it twice.
    LinuxDevFile(const LinuxDevFile&) = delete;
    LinuxDevFile& operator=(const LinuxDevFile&) = delete;

    int ioctl(unsigned long request, void* arg) override {
        for (;;) {
            // Any non-negative result becomes 0, so a count the driver returns, say 4, does not
            // reach the caller; a call interrupted by a signal is issued again with the same
            // argument.
            if (::ioctl(fd_, request, arg) >= 0) return 0;
            if (errno != EINTR) return errno;
        }
    }

private:
    const int fd_;
};

class LinuxDevFiles final : public DevFiles {
public:
    Outcome<std::unique_ptr<DevFile>> open(const std::string& path) override {
        int fd;
        do {
            // O_CLOEXEC keeps the descriptor from passing to a program this process executes.
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return errnoError(errno);
        return std::unique_ptr<DevFile>(std::make_unique<LinuxDevFile>(fd));
    }
};

std::mutex gFilesMu;
std::shared_ptr<DevFiles> gFiles;

} // namespace

std::shared_ptr<DevFiles> devFiles() {
    std::lock_guard lock(gFilesMu);
    // An empty slot, at first use or after setDevFiles(nullptr), is filled under the lock, so
    // concurrent first callers share one backend.
    if (!gFiles) gFiles = std::make_shared<LinuxDevFiles>();
    return gFiles;
}

void setDevFiles(std::shared_ptr<DevFiles> files) {
    std::lock_guard lock(gFilesMu);
    gFiles = std::move(files);
}

Error errnoError(int err) {
    return makeError(std::strerror(err));
}

} // namespace orvek::pi
