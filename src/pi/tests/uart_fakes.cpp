// The pseudo-terminal pair and the scripted fake port.
#include "uart_fakes.h"

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace orvek::pi::test {

// Gives serial code two kinds of device to talk to. UartPty holds the master end of a
// pseudo-terminal, while PtyOpener notes each path asked for and opens the terminal end through
// the real backend. FakePort keeps its input, output and flags under one mutex: feed and shutdown
// change them and wake waitUntil, which both waits share, while reads and writes answer at once
// from that state or the script. If a step of this constructor fails, path_ stays empty and ok()
// is false.
UartPty::UartPty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    path_ = ::ptsname(master_);
}

UartPty::~UartPty() {
    closeMaster();
}

void UartPty::send(const std::string& bytes) const {
    // A short or failed write ends the whole test program, so a case never goes on with part of
    // its input.
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
}

std::string UartPty::receive(size_t want, std::chrono::milliseconds limit) const {
    std::string got;
    while (got.size() < want) {
        pollfd p {master_, POLLIN, 0};
        // The limit applies to each poll, so bytes that keep trickling in extend the total time.
        // One read may also bring more than want.
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) break;
        char buf[8192];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

void UartPty::closeMaster() {
    if (master_ >= 0) ::close(master_);
    // The reset makes a second call harmless, as when the destructor follows a hang-up.
    master_ = -1;
}

Outcome<std::shared_ptr<SerialPort>> PtyOpener::open(
    const std::string& path, const SerialConfig& config) {
    {
        std::lock_guard lock(mu_);
        paths_.push_back(path);
    }
    return newTtySerialOpener()->open(linePath_, config);
}

std::vector<std::string> PtyOpener::paths() const {
    std::lock_guard lock(mu_);
    return paths_;
}

void FakePort::feed(const std::string& bytes, Error after) {
    {
        std::lock_guard lock(mu_);
        input_.insert(input_.end(), bytes.begin(), bytes.end());
        readError_ = std::move(after);
    }
    cv_.notify_all();
}

std::string FakePort::written() const {
    std::lock_guard lock(mu_);
    return written_;
}

bool FakePort::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

bool FakePort::usedAfterClose() const {
    std::lock_guard lock(mu_);
    return usedAfterClose_;
}

// Called under the lock by every operation.
void FakePort::touch() const {
    if (closed_) usedAfterClose_ = true;
}

SerialWait FakePort::waitUntil(std::optional<WaitClock::time_point> deadline, std::stop_token st,
    bool (FakePort::*ready)() const) {
    std::unique_lock lock(mu_);
    touch();
    auto done = [&] { return shut_ || (this->*ready)(); };
    const bool woke
        = deadline ? cv_.wait_until(lock, st, *deadline, done) : cv_.wait(lock, st, done);
    // Shutdown and stop win even when data is ready. A wait without a deadline returns false only
    // on a stop, so TimedOut needs a deadline.
    if (shut_ || st.stop_requested()) return SerialWait::Canceled;
    return woke ? SerialWait::Ready : SerialWait::TimedOut;
}

SerialWait FakePort::waitReadable(
    std::optional<WaitClock::time_point> deadline, std::stop_token st) {
    return waitUntil(deadline, std::move(st), &FakePort::readable);
}

SerialWait FakePort::waitWritable(WaitClock::time_point deadline, std::stop_token st) {
    return waitUntil(deadline, std::move(st), &FakePort::writable);
}

Outcome<size_t> FakePort::readSome(std::span<uint8_t> buf) {
    std::lock_guard lock(mu_);
    touch();
    if (shut_) return serialCanceledError();
    size_t n = 0;
    while (n < buf.size() && !input_.empty()) {
        buf[n++] = input_.front();
        input_.pop_front();
    }
    if (n > 0) return n;
    // The error comes once, after the bytes: feed("ab", e) read one byte at a time gives a, b, e,
    // then would-block.
    if (readError_) return std::exchange(readError_, nullptr);
    return serialWouldBlockError();
}

Outcome<size_t> FakePort::writeSome(std::span<const uint8_t> bytes) {
    std::lock_guard lock(mu_);
    touch();
    if (shut_) return serialCanceledError();
    if (stuck) return serialWouldBlockError();
    size_t n = bytes.size();
    if (step_ < writeSteps.size()) {
        // With steps {2, 0, -1}, five-byte writes take 2 bytes, then 0, then report no room; the
        // next takes all 5.
        const int64_t s = writeSteps[step_++];
        if (s < 0) return serialWouldBlockError();
        n = std::min(n, static_cast<size_t>(s));
    }
    written_.append(reinterpret_cast<const char*>(bytes.data()), n);
    return n;
}

Outcome<int32_t> FakePort::outputQueued() {
    std::lock_guard lock(mu_);
    touch();
    if (queueError) return queueError;
    return queuedStep_ < queued.size() ? queued[queuedStep_++] : 0;
}

void FakePort::shutdown() noexcept {
    {
        std::lock_guard lock(mu_);
        shut_ = true;
    }
    cv_.notify_all();
}

bool FakePort::isShutdown() const noexcept {
    std::lock_guard lock(mu_);
    return shut_;
}

void FakePort::close() noexcept {
    // shutdown() locks mu_ itself, and the mutex is not recursive, so it has to run before the
    // lock here.
    shutdown();
    std::lock_guard lock(mu_);
    closed_ = true;
}

} // namespace orvek::pi::test
