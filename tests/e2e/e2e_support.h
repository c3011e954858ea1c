// Support for the end-to-end tests of the built program: running it as a process under a hard
// limit with its standard streams, signals and environment in place, temporary install trees,
// and tables of launch cases.
#pragma once

#include "kernel/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvek::e2e {

using Clock = std::chrono::steady_clock;

// What the program gets as standard input: a pipe that feeds it, a pseudo-terminal that feeds
// it (then standard input is a terminal and the pseudo-terminal is the controlling one), a
// directory, or nothing at all.
enum class Stdin { Pipe, Pty, Directory, Closed };

// A signal sent to the program once its standard output holds the text (at once when the text
// is empty) and the state outside it holds (a statement of the program seen waiting by a
// server; asked every 20 ms), after a delay counted from then.
struct SignalStep {
    std::string after;
    int delayMs = 0;
    int signo = SIGINT;
    std::function<bool()> when;
};

struct Launch {
    std::vector<std::string> args;
    std::string input;
    Stdin stdinKind = Stdin::Pipe;
    // Standard output goes to this file instead of being collected when it is given.
    const char* stdoutPath = nullptr;
    std::string program = ORVEK_BIN;
    std::string workDir = ORVEK_SOURCE_DIR;
    std::vector<SignalStep> signals;
    // Standard output is a pipe whose reader has gone away before the program writes.
    bool stdoutReaderGone = false;
    // Standard output or error is closed when the program starts.
    bool stdoutClosed = false;
    bool stderrClosed = false;
    // The hard limit: a program still running then is killed and the case fails.
    int limitMs = 60000;
    // Variables set in the program's environment.
    std::vector<std::pair<std::string, std::string>> env;
};

struct Result {
    std::string out;
    std::string err;
    int status = -1;
    bool timedOut = false;
    // When each piece of standard output came, counted from the start, and the output's length
    // after it; and when each signal went out.
    std::vector<std::pair<int64_t, size_t>> outTimes;
    std::vector<int64_t> signalTimes;
    // The program's peak resident size in kilobytes.
    long peakKb = 0;

    // The time at which standard output first held the text, or -1.
    int64_t msUntil(const std::string& text) const {
        const size_t at = out.find(text);
        if (at == std::string::npos) return -1;
        for (const auto& [ms, len] : outTimes)
            if (len >= at + text.size()) return ms;
        return -1;
    }
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            n++;
        return n;
    }
};

inline int64_t msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// The command line that starts the program. A program built for another machine starts through
// the emulator that runs the tests; the program still sees its own path as its first argument.
inline std::vector<std::string> commandLine(const Launch& l) {
    std::vector<std::string> words;
#ifdef ORVEK_EMULATOR
    std::istringstream in(ORVEK_EMULATOR);
    for (std::string w; in >> w;)
        words.push_back(w);
#endif
    words.push_back(l.program);
    words.insert(words.end(), l.args.begin(), l.args.end());
    return words;
}

// The child's side: standard streams in place, then the program.
[[noreturn]] inline void execProgram(const Launch& l, std::vector<std::string>& words, int in[2],
    int out[2], int err[2], int ptyMaster) {
    if (l.stdinKind == Stdin::Pty) {
        setsid();
        const int slave = open(ptsname(ptyMaster), O_RDWR);
        if (slave < 0) _exit(125);
        termios t;
        if (tcgetattr(slave, &t) == 0) {
            t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(slave, TCSANOW, &t);
        }
        dup2(slave, 0);
        close(slave);
        close(ptyMaster);
    } else if (l.stdinKind == Stdin::Directory) {
        const int dir = open("/", O_RDONLY);
        if (dir > 0) {
            dup2(dir, 0);
            close(dir);
        }
    } else if (l.stdinKind == Stdin::Pipe) {
        dup2(in[0], 0);
    }
    dup2(l.stdoutPath ? open(l.stdoutPath, O_WRONLY) : out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        close(fd);
    if (l.stdinKind == Stdin::Closed) close(0);
    if (l.stdoutClosed) close(1);
    if (l.stderrClosed) close(2);
    std::signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    if (chdir(l.workDir.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : l.env)
        setenv(name.c_str(), value.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
}

// Runs the program under the hard limit: feeds the input, collects standard output and error,
// sends the signals when their time comes, and gives the exit status (128 + the signal when a
// signal ended it).
inline Result runProgram(const Launch& l) {
    // A program that ends before it has read all of its input closes the pipe the input goes
    // into: the write then fails, which must not end the test. The program itself starts with
    // the signal's default action, as from a shell.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
    int master = -1;
    if (l.stdinKind == Stdin::Pty) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
    }
    std::vector<std::string> words = commandLine(l);
    const Clock::time_point t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) execProgram(l, words, in, out, err, master);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (l.stdoutReaderGone) close(out[0]);
    // A terminal ends its input with the end-of-file character, given twice when the last line
    // has no line end. The terminal stays open until the program has ended.
    std::string input = l.input;
    if (master >= 0) input += input.empty() || input.back() == '\n' ? "\x04" : "\x04\x04";
    const int inFd = master >= 0 ? master : in[1];
    if (master >= 0) close(in[1]);
    size_t written = 0;
    Result r;
    std::array<pollfd, 4> fds {
        {{inFd, POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {master, POLLIN, 0}}};
    if (input.empty()) fds[0].fd = -1;
    if (l.stdoutReaderGone) fds[1].fd = -1;
    if (master < 0) {
        if (input.empty()) close(in[1]);
    }
    size_t nextSignal = 0;
    int64_t signalDue = -1;
    while (fds[1].fd >= 0 || fds[2].fd >= 0) {
        bool asking = false;
        if (nextSignal < l.signals.size() && signalDue < 0
            && (l.signals[nextSignal].after.empty()
                || r.out.find(l.signals[nextSignal].after) != std::string::npos)) {
            const auto& when = l.signals[nextSignal].when;
            asking = when && !when();
            if (!asking) signalDue = msSince(t0) + l.signals[nextSignal].delayMs;
        }
        int64_t wait = l.limitMs - msSince(t0);
        if (signalDue >= 0) wait = std::min<int64_t>(wait, signalDue - msSince(t0));
        if (asking) wait = std::min<int64_t>(wait, 20);
        if (msSince(t0) >= l.limitMs) {
            kill(pid, SIGKILL);
            r.timedOut = true;
            break;
        }
        if (signalDue >= 0 && msSince(t0) >= signalDue) {
            kill(pid, l.signals[nextSignal].signo);
            r.signalTimes.push_back(msSince(t0));
            nextSignal++;
            signalDue = -1;
            continue;
        }
        if (poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait, 0))) < 0) break;
        if (fds[0].fd >= 0 && (fds[0].revents & (POLLOUT | POLLERR))) {
            const ssize_t n = write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if (n < 0 || written == input.size()) {
                if (master < 0) close(in[1]);
                fds[0].fd = -1;
            }
        }
        if (fds[3].fd >= 0 && (fds[3].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[4096];
            if (read(master, buf, sizeof buf) <= 0) fds[3].fd = -1;
        }
        for (size_t i : {1u, 2u}) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
            } else {
                (i == 1 ? r.out : r.err).append(buf, static_cast<size_t>(n));
                if (i == 1) r.outTimes.emplace_back(msSince(t0), r.out.size());
            }
        }
    }
    for (int fd : {fds[1].fd, fds[2].fd})
        if (fd >= 0) close(fd);
    if (master < 0 && fds[0].fd >= 0) close(in[1]);
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    r.peakKb = usage.ru_maxrss;
    if (master >= 0) close(master);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

inline Result runProgram(const std::vector<std::string>& args, const std::string& input,
    Stdin stdinKind = Stdin::Pipe, const char* stdoutPath = nullptr,
    const std::string& program = ORVEK_BIN, const std::string& workDir = ORVEK_SOURCE_DIR) {
    Launch l;
    l.args = args;
    l.input = input;
    l.stdinKind = stdinKind;
    l.stdoutPath = stdoutPath;
    l.program = program;
    l.workDir = workDir;
    return runProgram(l);
}

inline const std::string kBanner
    = "Orvek v" ORVEK_VERSION
      "\nType 'bye' to exit; 1-Ctrl+C to break program, 2-quick to terminate;\n";

namespace fs = std::filesystem;

// A directory under /tmp, removed with its content at the end of the test.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/orvek-e2e-tree-XXXXXX";
        path_ = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    std::string sub(const std::string& rel) const {
        const fs::path p = fs::path(path_) / rel;
        fs::create_directories(p);
        return p.string();
    }
    // A copy of the program in the directory rel.
    std::string program(const std::string& rel) const {
        const fs::path p = fs::path(sub(rel)) / "orvek-pi";
        fs::copy_file(ORVEK_BIN, p);
        return p.string();
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Copies the language library the program compiles at start (the core's and the Pi layer's)
// into the tree at rel.
// The library tree the program starts with: the core, the Pi library and, unless left out, the
// terminal interface's package, which every launch mode compiles.
inline void copyLibraryTree(const TempDir& dir, const std::string& rel, bool withInterface = true) {
    for (const char* part : {"internal/orvek/core", "internal/orvek/pi", "orvektui/orvek"}) {
        if (!withInterface && std::string_view(part).starts_with("orvektui")) continue;
        fs::copy(fs::path(ORVEK_SOURCE_DIR) / part, dir.sub(rel + "/" + part),
            fs::copy_options::recursive);
    }
}

// A case of a table of launches, each run under the hard limit.
struct ModeCase {
    const char* name;
    Launch launch;
    // The expected standard output and error; a text ending in "..." is a prefix.
    std::string out;
    std::string err;
    int status = 0;
};

inline bool matches(const std::string& got, const std::string& want) {
    if (want.size() >= 3 && want.compare(want.size() - 3, 3, "...") == 0)
        return got.rfind(want.substr(0, want.size() - 3), 0) == 0;
    return got == want;
}

inline Launch piped(std::vector<std::string> args, std::string input = "") {
    Launch l;
    l.args = std::move(args);
    l.input = std::move(input);
    l.limitMs = 30000;
    return l;
}

inline Launch onTerminal(std::vector<std::string> args, std::string input = "") {
    Launch l = piped(std::move(args), std::move(input));
    l.stdinKind = Stdin::Pty;
    return l;
}

inline Launch inDir(Launch l, const std::string& dir) {
    l.workDir = dir;
    return l;
}

inline void runModeCases(const std::vector<ModeCase>& cases) {
    for (const ModeCase& c : cases) {
        Result r = runProgram(c.launch);
        EXPECT_FALSE(r.timedOut) << c.name;
        EXPECT_PRED2(matches, r.out, c.out) << c.name;
        EXPECT_PRED2(matches, r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}

} // namespace orvek::e2e
