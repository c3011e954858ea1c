// The built program as a process: flags, the plain prompt on standard input, what goes to
// standard output and standard error, and exit statuses.
#include "kernel/version.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Result {
    std::string out;
    std::string err;
    int status = -1;
};

// Runs the program with the arguments, feeding the input on standard input.
Result runProgram(const std::vector<std::string>& args, const std::string& input) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        std::vector<char*> argv {const_cast<char*>(ORVEK_BIN)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (chdir(ORVEK_SOURCE_DIR) != 0) _exit(126);
        execv(ORVEK_BIN, argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    size_t written = 0;
    Result r;
    std::array<pollfd, 3> fds {{{in[1], POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
    if (input.empty()) {
        close(in[1]);
        fds[0].fd = -1;
    }
    while (fds[1].fd >= 0 || fds[2].fd >= 0) {
        if (poll(fds.data(), fds.size(), 10000) <= 0) break;
        if (fds[0].fd >= 0 && (fds[0].revents & (POLLOUT | POLLERR))) {
            const ssize_t n = write(in[1], input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if (n < 0 || written == input.size()) {
                close(in[1]);
                fds[0].fd = -1;
            }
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
            }
        }
    }
    if (fds[0].fd >= 0) close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

const std::string kBanner
    = "Orvek v" ORVEK_VERSION
      "\nType 'bye' to exit; 1-Ctrl+C to break program, 2-quick to terminate;\n";

TEST(Program, PrintsVersion) {
    Result r = runProgram({"-version"}, "");
    EXPECT_EQ(r.out, ORVEK_VERSION "\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Program, UnknownFlagExitsWithStatus2) {
    Result r = runProgram({"-nosuchflag"}, "");
    EXPECT_EQ(r.status, 2);
}

TEST(PlainPrompt, AddsAndPrints) {
    Result r = runProgram({"-headless"}, "1 2 + $\n");
    EXPECT_EQ(r.out, kBanner + "3");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(PlainPrompt, FaultReportGoesToStdoutAndThePromptGoesOn) {
    Result r = runProgram({"-headless"}, "1 0 /\n5 $\n");
    const std::string report = "Fatal Error: [repl] divide by zero\n"
                               "Return Stack (tos first, * = fault site):\n"
                               "  *: at / (core ct:6)\n"
                               "Data Stack (tos first):\n"
                               "  (empty)\n"
                               "Temp Stack (tos first):\n"
                               "  (empty)\n"
                               "X Stack (tos first):\n"
                               "  (empty)\n"
                               "Y Stack (tos first):\n"
                               "  (empty)\n"
                               "Z Stack (tos first):\n"
                               "  (empty)\n"
                               "O Stack (tos first):\n"
                               "  (empty)\n";
    EXPECT_EQ(r.out, kBanner + report + "5");
    EXPECT_EQ(r.status, 0);
}

TEST(PlainPrompt, UnknownWordIsACompileErrorOnStderr) {
    Result r = runProgram({"-headless"}, "1 nosuch 2 $\n3 $\n");
    EXPECT_EQ(r.out, kBanner + "3");
    EXPECT_EQ(r.err,
        "Error compiling; line 1; column 3 :\n"
        "> 1 nosuch\n"
        ">   ^\n"
        "Error: unknown word \"nosuch\"\n");
    EXPECT_EQ(r.status, 0);
}

TEST(PlainPrompt, ByeEndsBeforeTheNextToken) {
    Result r = runProgram({"-headless"}, "1 $ bye 2 $\n3 $\n");
    EXPECT_EQ(r.out, kBanner + "1");
    EXPECT_EQ(r.status, 0);
}

} // namespace
