// A limit on the size of the files a test writes, for writes that must fail partway.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace orvek::testing {

// Lets this process write files of at most n bytes: a longer write fails with EFBIG (the
// signal that would come with it is ignored). The limit goes when the scope ends.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t n) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = saved_;
        lim.rlim_cur = n;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_ {};
    void (*oldHandler_)(int) = nullptr;
};

} // namespace orvek::testing
