// The program with the fixture linked, run as a process that holds a line to the fake device
// and writes frames to it without pause: on every way out (a terminate signal, a double
// interrupt, the end of its script after an interrupt's break, a script's error) the fixture's
// exit hook runs before the process ends, so the device's last word is the closing frame, no
// frame is cut, and the terminal has its settings back. The launch registers the line's type
// through the library's launch hook, and an interrupt's break reaches its break hook, which
// leaves the session's run to be broken as without the library.
#include "pty_device.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <sstream>
#include <sys/wait.h>

namespace orvek {
namespace {

using Clock = std::chrono::steady_clock;

struct Step {
    // Sent once the device has seen the text, and the step before has gone out this long ago
    // (two signals of one kind sent at once may arrive as one).
    std::string after;
    int signo;
    int gapMs = 0;
};

struct FixtureRun {
    int status = -1;
    std::string out;
    std::string err;
    std::string device;
};

// Runs the fixture program with the script on standard input, sends the signals when their
// time comes and gathers everything until it ends (killed after a minute).
FixtureRun runFixtureProgram(
    testing::PtyDevice& device, const std::string& script, const std::vector<Step>& steps) {
    // A program built for another machine starts through the emulator that runs the tests.
    std::vector<std::string> words;
#ifdef ORVEK_EMULATOR
    std::istringstream emulator(ORVEK_EMULATOR);
    for (std::string w; emulator >> w;)
        words.push_back(w);
#endif
    words.push_back(ORVEK_FIXTURE_BIN);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            ::close(fd);
        if (::chdir(ORVEK_SOURCE_DIR) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (::write(in[1], script.data(), script.size()) != ssize_t(script.size())) ADD_FAILURE();
    ::close(in[1]);
    FixtureRun o;
    const auto limit = Clock::now() + std::chrono::minutes(1);
    size_t next = 0;
    Clock::time_point lastSent {};
    std::array<pollfd, 3> fds {
        {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {device.masterFd(), POLLIN, 0}}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (Clock::now() > limit) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << "the program did not end";
            break;
        }
        if (next < steps.size() && o.device.find(steps[next].after) != std::string::npos
            && Clock::now() >= lastSent + std::chrono::milliseconds(steps[next].gapMs)) {
            ::kill(pid, steps[next++].signo);
            lastSent = Clock::now();
        }
        if (::poll(fds.data(), fds.size(), 10) < 0) break;
        for (size_t i = 0; i < fds.size(); i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            std::string& to = i == 0 ? o.out : i == 1 ? o.err : o.device;
            if (n > 0) {
                to.append(buf, static_cast<size_t>(n));
            } else if (i < 2) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // What the device holds still: the process wrote it before it ended.
    for (pollfd p {device.masterFd(), POLLIN, 0}; ::poll(&p, 1, 0) > 0;) {
        char buf[4096];
        const ssize_t n = ::read(device.masterFd(), buf, sizeof buf);
        if (n <= 0) break;
        o.device.append(buf, static_cast<size_t>(n));
    }
    return o;
}

// Whole frames only, each one the device knows, and the closing frame last.
std::string frameFault(const std::string& device) {
    if (device.size() < 4 || device.compare(device.size() - 4, 4, "BYE\n") != 0)
        return "no closing frame last";
    std::istringstream lines(device);
    for (std::string line; std::getline(lines, line);) {
        if (line != "<ready>" && line != "<frame>" && line != "<break>" && line != "BYE")
            return "a cut or unknown frame: " + line;
    }
    return "";
}

TEST(FixtureProgramThreaded, TheExitHookRunsOnEveryWayOut) {
    struct Case {
        const char* name;
        std::string tail;
        std::vector<Step> steps;
        int status;
        std::string notice;
        bool broken;
    };
    const std::string pump = ": pump forever ln @ >xs \"frame\" x:.send^ xdrop /forever ;\npump\n";
    const Case kCases[] = {
        {"terminate", pump, {{"<frame>", SIGTERM}}, 0, "Received SIGTERM - exiting", false},
        {"interrupt", pump, {{"<frame>", SIGINT}}, 0,
            "Received interrupt - calling session.Break()", true},
        {"double interrupt", pump, {{"<frame>", SIGINT}, {"<frame>", SIGINT, 100}}, 0,
            "Double Ctrl+C detected - forcing shutdown...", false},
        {"end of the script", "", {}, 0, "", false},
        {"the script's error", "1 0 /\n\"unreached\" $\n", {}, 1, "", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        testing::PtyDevice device;
        ASSERT_TRUE(device.ok());
        const std::string script = "\"" + device.linePath()
            + "\" 9600 FixtureLine.open^ var: ln\nln @ >xs \"ready\" x:.send^ xdrop\n" + c.tail;
        const FixtureRun o = runFixtureProgram(device, script, c.steps);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.out.find(c.notice), std::string::npos) << o.out;
        EXPECT_EQ(frameFault(o.device), "") << o.device.substr(0, 200);
        EXPECT_EQ(o.device.find("<break>") != std::string::npos, c.broken);
        EXPECT_EQ(o.device.find("unreached"), std::string::npos);
        EXPECT_TRUE(device.cooked());
    }
}

} // namespace
} // namespace orvek
