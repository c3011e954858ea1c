// The terminal-device serial port: opened non-blocking and without becoming the controlling
// terminal, set up through termios2, every wait a poll of the device beside the port's shutdown
// descriptor and the caller's cancel, so that a release or a break ends it at once.
#include "pi/serial_termios.h"

#include "kernel/collector_gate.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace orvek::pi {

namespace {

// Milliseconds to wait for poll, rounded up so a wait never ends before its deadline.
int pollMillis(std::optional<WaitClock::time_point> deadline) {
    if (!deadline) return -1;
    const auto left = *deadline - WaitClock::now();
    if (left <= WaitClock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 1'000'000 ? 1'000'000 : static_cast<int>(ms);
}

Error systemError() {
    return makeError(std::strerror(errno));
}

class TtySerialPort final : public SerialPort {
public:
    explicit TtySerialPort(int fd)
        : fd_(fd) { }
    ~TtySerialPort() override { close(); }

    SerialWait waitReadable(
        std::optional<WaitClock::time_point> deadline, std::stop_token st) override {
        return waitFor(POLLIN, deadline, std::move(st));
    }
    SerialWait waitWritable(WaitClock::time_point deadline, std::stop_token st) override {
        return waitFor(POLLOUT, deadline, std::move(st));
    }

    Outcome<size_t> readSome(std::span<uint8_t> buf) override {
        for (;;) {
            if (shut_.cancelled()) return serialCanceledError();
            const ssize_t n = ::read(fd_, buf.data(), buf.size());
            if (n >= 0) return static_cast<size_t>(n);
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return serialWouldBlockError();
            // A terminal whose far end is closing fails with EIO until its hang-up is
            // complete, and reads nothing afterwards: both are the end of input.
            if (errno == EIO && hungUp()) return size_t {0};
            return systemError();
        }
    }

    Outcome<size_t> writeSome(std::span<const uint8_t> bytes) override {
        for (;;) {
            if (shut_.cancelled()) return serialCanceledError();
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n >= 0) return static_cast<size_t>(n);
            if (errno == EINTR) continue;
            return errno == EAGAIN ? serialWouldBlockError() : systemError();
        }
    }

    Outcome<int32_t> outputQueued() override {
        if (shut_.cancelled()) return serialCanceledError();
        int n = 0;
        if (::ioctl(fd_, TIOCOUTQ, &n) != 0) return systemError();
        return static_cast<int32_t>(n);
    }

    void shutdown() noexcept override { shut_.cancel(); }
    bool isShutdown() const noexcept override { return shut_.cancelled(); }

    void close() noexcept override {
        shut_.cancel();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    bool hungUp() const {
        pollfd p {fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
    }

    SerialWait waitFor(
        short events, std::optional<WaitClock::time_point> deadline, std::stop_token st) {
        WaitCancel wc = st.stop_possible() ? WaitCancel(std::move(st)) : WaitCancel();
        for (;;) {
            if (shut_.cancelled()) return SerialWait::Canceled;
            pollfd fds[3] = {{fd_, events, 0}, {shut_.fd(), POLLIN, 0}, {-1, POLLIN, 0}};
            if (wc.get()) fds[2].fd = wc.get()->fd();
            int n = 0;
            {
                // The receive worker and the writers wait here for as long as the line is
                // idle, touching nothing of the language's.
                const StoppedWait stopped;
                n = ::poll(fds, 3, pollMillis(deadline));
            }
            if (n < 0 && errno == EINTR) continue;
            if (fds[1].revents != 0 || fds[2].revents != 0) return SerialWait::Canceled;
            if (n > 0 && fds[0].revents != 0) return SerialWait::Ready;
            if (n == 0 && pollMillis(deadline) == 0) return SerialWait::TimedOut;
        }
    }

    int fd_;
    ReadCancel shut_;
};

class TtySerialOpener final : public SerialOpener {
public:
    Outcome<std::shared_ptr<SerialPort>> open(
        const std::string& path, const SerialConfig& config) override {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return systemError();
        auto port = std::make_shared<TtySerialPort>(fd);
        termios2 found {};
        if (::ioctl(fd, TCGETS2, &found) != 0) return systemError();
        const termios2 wanted = buildSerialTermios(found, config);
        if (::ioctl(fd, TCSETS2, &wanted) != 0) return systemError();
        return std::shared_ptr<SerialPort>(std::move(port));
    }
};

} // namespace

std::shared_ptr<SerialOpener> newTtySerialOpener() {
    return std::make_shared<TtySerialOpener>();
}

} // namespace orvek::pi
