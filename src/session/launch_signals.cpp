// The signal watcher. Interrupt and terminate signals stay blocked in every thread and are read
// from a signal descriptor by the watcher alone, so no handler ever runs in the middle of
// another thread's work; a break timer is the watcher's own deadline.
#include "session/launch_signals.h"

#include "kernel/exit_deadline.h"
#include "kernel/process_exit.h"
#include "kernel/service_threads.h"
#include "text/exit_leftovers.h"
#include "text/stream_providers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/time.h>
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
    armExitDeadline(status, notice);
    runAtExitHooks();
    endLeftoversForExit();
    flushOpenWritersAtExit();
    std::fflush(nullptr);
    writeExitNotice(notice);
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

// The terminal is given back under the exit's deadline too: its hook may wait for a lock a
// stuck thread holds.
void SignalWatcher::onInterfaceSignal(int signo) {
    if (signo == SIGTERM) {
        armExitDeadline(0, "");
        runHook(terminating_);
        endProcessNow(0, "");
    }
    runHook(breakSession_);
    runHook(interrupted_);
}

void SignalWatcher::fireBreak() {
    writeUnbuffered(STDOUT_FILENO, "\nReceived interrupt - calling session.Break()\n");
    runHook(breakSession_);
}

// The watcher outlives a hook that fails (one that finds no memory, say): the hook's work is
// lost and said so on standard error, and the next signal, a terminate above all, is still
// taken.
void SignalWatcher::runHook(const std::function<void()>& hook) noexcept {
    if (!hook) return;
    try {
        hook();
    } catch (const std::exception& e) {
        writeUnbuffered(STDERR_FILENO, "signal watcher: ");
        writeUnbuffered(STDERR_FILENO, e.what());
        writeUnbuffered(STDERR_FILENO, "\n");
    } catch (...) {
        writeUnbuffered(STDERR_FILENO, "signal watcher: unknown exception\n");
    }
}

} // namespace orvek
