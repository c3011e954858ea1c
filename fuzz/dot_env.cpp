// The .env reader over the input as a file's contents. The reader takes a path, so the bytes
// are written to an anonymous memory file and read through its /proc/self/fd path.
#include "services/dot_env.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("fuzz-dot-env", 0);
    if (fd < 0) std::abort();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    (void)orvek::services::parseDotEnvFile(path);
    return 0;
}
