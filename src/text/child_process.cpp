// Child programs: the search of PATH, the start through posix_spawn in a process group of the
// child's own, and the wait that gathers the output until the child and its pipe are done, the
// deadline passes or the context is cancelled.
#include "text/child_process.h"

#include "kernel/collector_gate.h"
#include "kernel/format.h"
#include "text/buffered_io.h"
#include "text/exit_leftovers.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvek {

namespace {

using Clock = std::chrono::steady_clock;

Error startError(std::string_view program, int errnum) {
    return errorf("cannot run %s: %s", program, std::strerror(errnum));
}

bool isExecutableFile(const std::string& path) {
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && ::access(path.c_str(), X_OK) == 0;
}

std::string searchPath() {
    if (const char* p = std::getenv("PATH")) return p;
    // Without PATH, the system's default search path applies.
    char buf[256];
    const size_t n = ::confstr(_CS_PATH, buf, sizeof buf);
    return n > 0 && n <= sizeof buf ? std::string(buf) : std::string("/bin:/usr/bin");
}

// The spawn attributes of every child: its own process group, so that a time-out reaches
// whatever it started too, and no blocked or handled signal inherited from this process.
class SpawnSetup {
public:
    // inFd < 0: standard input reads /dev/null. Without errors, standard error is /dev/null.
    SpawnSetup(int inFd, int outFd, bool errors) {
        ::posix_spawn_file_actions_init(&actions_);
        if (inFd >= 0) {
            ::posix_spawn_file_actions_adddup2(&actions_, inFd, 0);
        } else {
            ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        }
        ::posix_spawn_file_actions_adddup2(&actions_, outFd, 1);
        if (errors) {
            ::posix_spawn_file_actions_adddup2(&actions_, outFd, 2);
        } else {
            ::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
        }
        ::posix_spawnattr_init(&attr_);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        ::posix_spawnattr_setsigmask(&attr_, &none);
        ::posix_spawnattr_setsigdefault(&attr_, &all);
        ::posix_spawnattr_setpgroup(&attr_, 0);
        ::posix_spawnattr_setflags(
            &attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attr_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    int spawn(pid_t& pid, const std::string& path, char* const argv[]) const {
        const int rc = ::posix_spawn(&pid, path.c_str(), &actions_, &attr_, argv, environ);
        // The group is made from this side as well: where the spawn returns before the child
        // has run (an emulator runs it as a plain fork), a kill of the group sent at once would
        // find no group and miss the child. Once the child runs its program this fails harmlessly.
        if (rc == 0) ::setpgid(pid, pid);
        return rc;
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

// The child's first argument is the program as it was named, not the path found for it.
Outcome<pid_t> spawnChild(const std::string& path, const std::string& program,
    const std::vector<std::string>& args, int inFd, int outFd, bool errors) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const SpawnSetup setup(inFd, outFd, errors);
    pid_t pid = 0;
    const int rc = spawnEnrolledChild(
        [&](pid_t& child) { return setup.spawn(child, path, argv.data()); }, pid);
    if (rc != 0) return startError(program, rc);
    return pid;
}

// Every text the child gets must reach it whole.
Error nulInCommand(const std::string& program, const std::vector<std::string>& args) {
    if (Error e = nulByteError("cannot run", program)) return e;
    for (size_t i = 0; i < args.size(); i++) {
        if (Error e = nulByteError(format("cannot run %s: argument %d", program, i + 1), args[i]))
            return e;
    }
    return nullptr;
}

// A descriptor that wakes poll once the process has ended, where the system offers one.
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    return -1;
}

enum class Ending { OnItsOwn, Deadline, Cancelled };

// Waits for the child and its pipe. The child is only looked at, never reaped, while the wait
// lasts: its process id, which names its group, then cannot be reused before the group is
// killed.
class ChildWait {
public:
    // inFd, when not -1, is fed the input and closed once it is written or the child stops
    // reading.
    ChildWait(ExecContext& ctx, pid_t pid, int outFd, std::string& out, size_t cap, int inFd,
        std::string_view input)
        : ctx_(ctx)
        , pid_(pid)
        , pidFd_(openPidFd(pid))
        , outFd_(outFd)
        , inFd_(inFd)
        , input_(input)
        , out_(out)
        , cap_(cap)
        , breakCancel_(breakWait_.get()) { }
    ~ChildWait() {
        if (pidFd_ >= 0) ::close(pidFd_);
        if (inFd_ >= 0) ::close(inFd_);
    }
    ChildWait(const ChildWait&) = delete;
    ChildWait& operator=(const ChildWait&) = delete;

    Ending run() {
        while (pipeOpen_ || !exited_) {
            if (exited_ && Clock::now() >= graceEnd_) break;
            waitOnce();
        }
        return ending_;
    }
    // Whether the child wrote more than the cap let through.
    bool overflowed() const noexcept { return overflowed_; }

private:
    // Polling stands in for the descriptors the system could not give.
    static constexpr int kTickMs = 20;

    int timeoutMs() const {
        int ms = -1;
        auto until = [&](Clock::time_point t) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now());
            ms = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count(), INT32_MAX)));
        };
        if (exited_) {
            until(graceEnd_);
        } else if (ending_ == Ending::OnItsOwn && ctx_.hasDeadline()) {
            until(ctx_.deadline());
        }
        const bool mustTick = !exited_ && (pidFd_ < 0 || ctx_.cancelFd() < 0);
        if (mustTick && (ms < 0 || ms > kTickMs)) ms = kTickMs;
        return ms;
    }

    void waitOnce() {
        pollfd fds[5];
        nfds_t n = 0;
        if (pipeOpen_) fds[n++] = {outFd_, POLLIN, 0};
        if (!exited_) {
            fds[n++] = {pidFd_, POLLIN, 0};
            fds[n++] = {ctx_.cancelFd(), POLLIN, 0};
            fds[n++] = {breakCancel_ ? breakCancel_->fd() : -1, POLLIN, 0};
            fds[n++] = {inFd_, POLLOUT, 0};
        }
        int polled = 0;
        {
            const StoppedWait stopped;
            polled = ::poll(fds, n, timeoutMs());
        }
        if (polled < 0 && errno != EINTR) pipeOpen_ = false;
        if (inFd_ >= 0) feed();
        if (pipeOpen_) drain();
        if (!exited_) {
            checkExited();
            if (ending_ == Ending::OnItsOwn) checkContext();
        }
    }

    // A bounded number of reads per wake, so a child that writes without pause cannot keep
    // the deadline from being looked at.
    void drain() {
        char buf[65536];
        for (int i = 0; i < 16; i++) {
            const ssize_t n = ::read(outFd_, buf, sizeof buf);
            if (n > 0) {
                const std::string_view chunk(buf, static_cast<size_t>(n));
                overflowed_ = !appendCapped(out_, chunk, cap_) || overflowed_;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            pipeOpen_ = false;
            return;
        }
    }

    // Writes what the input descriptor takes now; the end of the input, or a child that no
    // longer reads, closes it. The descriptor is a socket, so a reader gone is an error here
    // and never a signal to the whole process.
    void feed() {
        while (inFd_ >= 0) {
            if (input_.empty()) {
                ::close(std::exchange(inFd_, -1));
                return;
            }
            const ssize_t n = ::send(inFd_, input_.data(), input_.size(), MSG_NOSIGNAL);
            if (n > 0) {
                input_.remove_prefix(static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            ::close(std::exchange(inFd_, -1));
        }
    }

    void checkExited() {
        siginfo_t info {};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0
            && info.si_pid == pid_) {
            exited_ = true;
            graceEnd_ = Clock::now() + kChildOutputGrace;
        }
    }

    void checkContext() {
        const bool broken = breakCancel_ && breakCancel_->cancelled();
        if (ctx_.cancelled() || broken) {
            killGroup(Ending::Cancelled);
        } else if (ctx_.deadlinePassed()) {
            killGroup(Ending::Deadline);
        }
    }

    void killGroup(Ending why) {
        ::kill(-pid_, SIGKILL);
        ending_ = why;
    }

    ExecContext& ctx_;
    pid_t pid_;
    int pidFd_;
    int outFd_;
    int inFd_;
    std::string_view input_;
    std::string& out_;
    size_t cap_;
    // A break of the run that waits, or the thread's own canceller, kills the child too.
    WaitCancel breakWait_;
    ReadCancel* breakCancel_;
    bool pipeOpen_ = true;
    bool exited_ = false;
    bool overflowed_ = false;
    Clock::time_point graceEnd_ {};
    Ending ending_ = Ending::OnItsOwn;
};

// The group is withdrawn from the exit's list first: once reaped, its id may name another.
int reap(pid_t pid) {
    withdrawChildGroup(pid);
    int status = 0;
    const StoppedWait stopped;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return status;
}

// Steps 4 to 6 of the outcome: success, the deadline, or the child's own failure. Output cut at
// the cap is a failure in its own right, told after the deadline: the caller holds a part only.
ChildResult outcomeOf(std::string output, int status, Ending ending, bool overflowed, size_t cap) {
    if (ending == Ending::Deadline && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        return {std::move(output), 0, makeError("timeout")};
    if (overflowed)
        return {std::move(output), 0, errorf("output over %d bytes: the rest was dropped", cap)};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {std::move(output), 0, nullptr};
    return {std::move(output), WIFEXITED(status) ? WEXITSTATUS(status) : -1, nullptr};
}

// Runs the program to its end, with the input as its standard input; its standard error goes
// with its output, or nowhere.
ChildResult runChild(ExecContext& ctx, const std::string& program,
    const std::vector<std::string>& args, std::string_view input, size_t outputCap, bool errors) {
    if (Error e = nulInCommand(program, args)) return {"", 0, e};
    Outcome<std::string> path = lookPath(program);
    if (!path) return {"", 0, path.error()};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {"", 0, startError(program, errno)};
    // Standard input: /dev/null without input, else a socket that the wait feeds.
    int in[2] = {-1, -1};
    if (!input.empty() && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return {"", 0, startError(program, err)};
    }
    Outcome<pid_t> pid = spawnChild(path.value(), program, args, in[1], fds[1], errors);
    ::close(fds[1]);
    if (in[1] >= 0) ::close(in[1]);
    if (!pid) {
        ::close(fds[0]);
        if (in[0] >= 0) ::close(in[0]);
        return {"", 0, pid.error()};
    }
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    if (in[0] >= 0) ::fcntl(in[0], F_SETFL, O_NONBLOCK);
    std::string output;
    Ending ending;
    bool overflowed;
    try {
        ChildWait wait(ctx, pid.value(), fds[0], output, outputCap, in[0], input);
        ending = wait.run();
        overflowed = wait.overflowed();
    } catch (const std::bad_alloc&) {
        // No memory for the output: the child is ended and reaped and its pipe closed, so
        // neither it nor its descriptors outlive the run that failed.
        ::kill(-pid.value(), SIGKILL);
        ::close(fds[0]);
        (void)reap(pid.value());
        return {"", 0, errOutOfMemory()};
    }
    ::close(fds[0]);
    return outcomeOf(std::move(output), reap(pid.value()), ending, overflowed, outputCap);
}

} // namespace

// ---- ExecContext ----

ExecContext::ExecContext(int32_t seconds)
    : hasDeadline_(seconds > 0)
    , deadline_(Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0))
    , cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { }

ExecContext::~ExecContext() {
    if (cancelFd_ >= 0) ::close(cancelFd_);
}

void ExecContext::cancel() noexcept {
    cancelled_.store(true, std::memory_order_release);
    const uint64_t one = 1;
    if (cancelFd_ >= 0) [[maybe_unused]]
        const ssize_t n = ::write(cancelFd_, &one, sizeof one);
}

bool ExecContext::cancelled() const noexcept {
    return cancelled_.load(std::memory_order_acquire);
}

bool ExecContext::deadlinePassed() const noexcept {
    return hasDeadline_ && Clock::now() >= deadline_;
}

std::shared_ptr<ExecContext> sysExecContext(int32_t seconds) {
    return std::make_shared<ExecContext>(seconds);
}

// ---- Running ----

bool appendCapped(std::string& out, std::string_view chunk, size_t cap) {
    const size_t room = out.size() >= cap ? 0 : cap - out.size();
    out.append(chunk.substr(0, room));
    return chunk.size() <= room;
}

Outcome<std::string> lookPath(std::string_view program) {
    if (program.find('/') != std::string_view::npos) return std::string(program);
    const std::string path = searchPath();
    for (size_t begin = 0; begin <= path.size();) {
        size_t end = path.find(':', begin);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(begin, end - begin);
        begin = end + 1;
        if (dir.empty()) dir = ".";
        if (program.empty() || !isExecutableFile(dir + "/" + std::string(program))) continue;
        if (dir[0] != '/')
            return errorf(
                "cannot run %s: found in the relative PATH directory %q, refused", program, dir);
        return dir + "/" + std::string(program);
    }
    return errorf("cannot run %s: not found in PATH", program);
}

ChildResult runSysExecCombined(ExecContext& ctx, const std::string& program,
    const std::vector<std::string>& args, size_t outputCap) {
    return runSysExecWithInput(ctx, program, args, {}, outputCap);
}

ChildResult runSysExecWithInput(ExecContext& ctx, const std::string& program,
    const std::vector<std::string>& args, std::string_view input, size_t outputCap) {
    return runChild(ctx, program, args, input, outputCap, true);
}

ChildResult runSysExecOutput(ExecContext& ctx, const std::string& program,
    const std::vector<std::string>& args, size_t outputCap) {
    return runChild(ctx, program, args, {}, outputCap, false);
}

} // namespace orvek
