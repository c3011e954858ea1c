// The exit's deadline: an interval timer whose alarm ends the process from whichever thread it
// finds, with only what a signal handler may call. It is the one signal the program takes with a
// handler rather than its watcher, since the watcher itself may be the thread that is stuck.
#include "kernel/exit_deadline.h"

#include "kernel/process_exit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/time.h>
#include <unistd.h>

namespace orvek {

namespace {

// Read by the alarm's handler: only plain data and lock-free atomics, since the handler may
// interrupt any thread anywhere, one holding a lock included.
struct ExitDeadline {
    std::atomic<bool> armed {false};
    std::atomic<bool> noticeWritten {false};
    std::atomic<int> status {0};
    // The steps with a bound of their own under way.
    std::atomic<int> ownBound {0};
    char notice[128] {};
    size_t noticeLength = 0;
};

ExitDeadline gExitDeadline;

void startTimer(int ms) noexcept {
    itimerval limit {};
    limit.it_value.tv_sec = ms / 1000;
    limit.it_value.tv_usec = (ms % 1000) * 1000;
    ::setitimer(ITIMER_REAL, &limit, nullptr);
}

// While a step with a bound of its own runs, the alarm only looks again a little later.
constexpr int kOwnBoundPollMs = 100;

void onExitDeadline(int) {
    const int savedErrno = errno;
    if (gExitDeadline.ownBound.load() > 0) {
        startTimer(kOwnBoundPollMs);
        errno = savedErrno;
        return;
    }
    writeExitNotice({gExitDeadline.notice, gExitDeadline.noticeLength});
    static constexpr std::string_view kCut = "exit: the exit steps did not end within 3 s\n";
    static_assert(kExitStepsLimitMs == 3000, "the text above names the limit");
    writeUnbuffered(STDERR_FILENO, kCut);
    ::_exit(exitOwesFailure() ? 1 : gExitDeadline.status.load());
}

} // namespace

void writeUnbuffered(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

void writeExitNotice(std::string_view notice) noexcept {
    if (!gExitDeadline.noticeWritten.exchange(true)) writeUnbuffered(STDOUT_FILENO, notice);
}

void armExitDeadline(int status, std::string_view notice) noexcept {
    bool armed = false;
    if (!gExitDeadline.armed.compare_exchange_strong(armed, true)) return;
    gExitDeadline.status.store(status);
    gExitDeadline.noticeLength = std::min(notice.size(), sizeof gExitDeadline.notice);
    std::memcpy(gExitDeadline.notice, notice.data(), gExitDeadline.noticeLength);
    gExitDeadline.noticeWritten.store(false);
    // Every thread leaves the alarm unblocked, so it reaches the process wherever it waits.
    struct sigaction action { };
    action.sa_handler = onExitDeadline;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    startTimer(kExitStepsLimitMs);
}

void disarmExitDeadline() noexcept {
    const itimerval none {};
    ::setitimer(ITIMER_REAL, &none, nullptr);
    gExitDeadline.armed.store(false);
}

ExitStepWithOwnBound::ExitStepWithOwnBound() noexcept {
    gExitDeadline.ownBound.fetch_add(1);
}

ExitStepWithOwnBound::~ExitStepWithOwnBound() {
    if (gExitDeadline.ownBound.fetch_sub(1) == 1 && gExitDeadline.armed.load())
        startTimer(kExitStepsLimitMs);
}

} // namespace orvek
