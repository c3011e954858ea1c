// The fake device of the fixture's serial line: a pseudo-terminal pair. The line opens the
// terminal end by its path, as device code opens a board's UART; the test holds the other end,
// where the device would be, and reads and writes it with a deadline.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace orvek::testing {

class PtyDevice {
public:
    PtyDevice() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        path_ = ::ptsname(master_);
        // Held open here, so the far end stays readable after the line closes and its terminal
        // settings can be read afterwards.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~PtyDevice() {
        for (int fd : {master_, slave_})
            if (fd >= 0) ::close(fd);
    }
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    const std::string& linePath() const { return path_; }
    int masterFd() const { return master_; }

    // What the device sends to the line.
    void send(const std::string& bytes) const {
        if (::write(master_, bytes.data(), bytes.size()) < 0) std::abort();
    }
    // Reads what the line wrote until the text has come (or the time is up); all of it.
    std::string readUntil(const std::string& text, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (got_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p {master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            got_.append(buf, static_cast<size_t>(n));
        }
        return got_;
    }
    // Whether the terminal is in its cooked settings again (canonical input, echo).
    bool cooked() const {
        termios t {};
        return ::tcgetattr(slave_, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::string got_;
};

} // namespace orvek::testing
