// The signal watcher. Interrupt and terminate signals stay blocked in every thread and are read
// from a signal descriptor by the watcher alone, so no handler ever runs in the middle of
// another thread's work; a break timer is the watcher's own deadline.
#include "session/launch_signals.h"

#include "kernel/process_exit.h"
#include "kernel/service_threads.h"
#include "text/exit_leftovers.h"
#include "text/stream_providers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace orvek {

namespace {

sigset_t launchSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// A program started with a standard stream closed would find the watcher's descriptors there
// and read signals as its input; they move above the three.
int aboveStdio(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

} // namespace

void blockLaunchSignals() {
    sigset_t set = launchSignalSet();
    // A size change of the terminal is read by the screen from a signal descriptor of its own,
    // not by the watcher; a thread that did not block it would take it and lose it.
    sigaddset(&set, SIGWINCH);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit then fails with its error too, and the save that made
    // it removes what it wrote and keeps the old file.
    std::signal(SIGXFSZ, SIG_IGN);
}

void endProcessNow(int status, std::string_view notice) {
    runAtExitHooks();
    endLeftoversForExit();
    flushOpenWritersAtExit();
    std::fflush(nullptr);
    writeAll(STDOUT_FILENO, notice);
    releaseServiceThreadsForExit();
    ::_exit(passedWorkCut(status));
}

SignalWatcher::SignalWatcher(Kind kind, std::function<void()> breakSession,
    std::function<void()> interrupted, std::function<void()> terminating)
    : kind_(kind)
    , breakSession_(std::move(breakSession))
    , interrupted_(std::move(interrupted))
    , terminating_(std::move(terminating)) {
    const sigset_t set = launchSignalSet();
    signalFd_ = aboveStdio(::signalfd(-1, &set, SFD_CLOEXEC));
    stopFd_ = aboveStdio(::eventfd(0, EFD_CLOEXEC));
    thread_ = std::thread([this] { run(); });
}

SignalWatcher::~SignalWatcher() {
    const uint64_t one = 1;
    if (stopFd_ >= 0) (void)!::write(stopFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    for (int fd : {signalFd_, stopFd_})
        if (fd >= 0) ::close(fd);
}

void SignalWatcher::run() {
    using Clock = std::chrono::steady_clock;
    bool timerPending = false;
    Clock::time_point deadline;
    for (;;) {
        int timeout = -1;
        if (timerPending) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
        }
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) return;
        if (n == 0) {
            timerPending = false;
            fireBreak();
            continue;
        }
        signalfd_siginfo info;
        if (::read(signalFd_, &info, sizeof info) != sizeof info) continue;
        const int signo = static_cast<int>(info.ssi_signo);
        if (kind_ == Kind::Interface) {
            onInterfaceSignal(signo);
            continue;
        }
        const bool wasPending = timerPending;
        onConsoleSignal(signo, timerPending);
        if (timerPending && !wasPending)
            deadline = Clock::now() + std::chrono::milliseconds(kBreakDelayMs);
    }
}

// A terminate signal, or an interrupt while the break timer is pending, ends the process;
// any other interrupt starts the timer.
void SignalWatcher::onConsoleSignal(int signo, bool& timerPending) {
    if (signo == SIGTERM) endProcessNow(0, "\nReceived SIGTERM - exiting\n");
    if (timerPending) endProcessNow(0, "\nDouble Ctrl+C detected - forcing shutdown...\n");
    timerPending = true;
}

void SignalWatcher::onInterfaceSignal(int signo) {
    if (signo == SIGTERM) {
        if (terminating_) terminating_();
        endProcessNow(0, "");
    }
    if (breakSession_) breakSession_();
    if (interrupted_) interrupted_();
}

void SignalWatcher::fireBreak() {
    writeAll(STDOUT_FILENO, "\nReceived interrupt - calling session.Break()\n");
    if (breakSession_) breakSession_();
}

} // namespace orvek
