// The read canceller, the canceller of one wait, and the descriptor waits.
#include "kernel/wait_cancel.h"

#include "kernel/collector_gate.h"
#include "kernel/error.h"
#include "kernel/task.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace orvek {

namespace {

thread_local ReadCancel* tCurrentCancel = nullptr;

// The milliseconds poll may wait before the deadline, rounded up; -1 for none.
int pollTimeout(WaitClock::time_point deadline) {
    if (deadline == WaitClock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - WaitClock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
}

QueueStatus waitReady(int fd, short events, WaitClock::time_point deadline, ReadCancel* c) {
    const StoppedWait stopped;
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {c ? c->fd() : -1, POLLIN, 0}};
        const int n = ::poll(fds, 2, pollTimeout(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (c && (fds[1].revents & POLLIN)) return QueueStatus::Cancelled;
        // A failed poll (a bad descriptor) is left to the read or write that follows.
        if (n < 0 || fds[0].revents != 0) return QueueStatus::Ok;
        if (n == 0 && WaitClock::now() >= deadline) return QueueStatus::TimedOut;
    }
}

} // namespace

// ---- Read canceller ----

ReadCancel::ReadCancel()
    : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) raisef("ReadCancel: eventfd: %s", std::strerror(errno));
}

ReadCancel::~ReadCancel() {
    ::close(fd_);
}

void ReadCancel::cancel() noexcept {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void ReadCancel::reset() noexcept {
    uint64_t v;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &v, sizeof v);
}

bool ReadCancel::cancelled() const noexcept {
    pollfd p {fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

ReadCancelScope::ReadCancelScope(ReadCancel* c) noexcept
    : saved_(std::exchange(tCurrentCancel, c)) { }

ReadCancelScope::~ReadCancelScope() {
    tCurrentCancel = saved_;
}

ReadCancel* currentReadCancel() noexcept {
    return tCurrentCancel;
}

// ---- The canceller of one wait ----

// The thread's own canceller is made the first time the thread waits on a token, and fired only
// through a WaitCancel, which drains it again when the wait is over.
WaitCancel::WaitCancel() {
    if ((c_ = currentReadCancel())) return;
    Task* task = threadRunTask();
    if (task) listen(task->stopToken());
}

WaitCancel::WaitCancel(std::stop_token st) {
    if ((c_ = currentReadCancel())) return;
    listen(std::move(st));
}

void WaitCancel::listen(std::stop_token st) {
    if (!st.stop_possible()) return;
    thread_local ReadCancel ownCancel;
    c_ = &ownCancel;
    onBreak_.emplace(std::move(st), Fire {this});
}

WaitCancel::~WaitCancel() {
    onBreak_.reset();
    if (fired_.load(std::memory_order_acquire)) c_->reset();
}

void WaitCancel::Fire::operator()() const noexcept {
    w->fired_.store(true, std::memory_order_release);
    w->c_->cancel();
}

// ---- Descriptor waits ----

QueueStatus waitReadable(int fd, WaitClock::time_point deadline) {
    WaitCancel cancel;
    return waitReady(fd, POLLIN, deadline, cancel.get());
}

QueueStatus waitReadable(int fd, WaitClock::time_point deadline, std::stop_token st) {
    WaitCancel cancel(std::move(st));
    return waitReady(fd, POLLIN, deadline, cancel.get());
}

QueueStatus waitWritable(int fd, WaitClock::time_point deadline) {
    WaitCancel cancel;
    return waitReady(fd, POLLOUT, deadline, cancel.get());
}

QueueStatus waitWritable(int fd, WaitClock::time_point deadline, std::stop_token st) {
    WaitCancel cancel(std::move(st));
    return waitReady(fd, POLLOUT, deadline, cancel.get());
}

} // namespace orvek
