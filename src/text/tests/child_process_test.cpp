// Child programs: how each way of ending is reported, time-outs that reach what the child
// started, programs that keep the output pipe after the child has gone, the PATH search and
// the cap on what is kept of the output.
#include "kernel/tests/emulation.h"
#include "text/child_process.h"
#include "text/tests/temp_dir_test.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace orvek {
namespace {

namespace fs = std::filesystem;

ChildResult sh(const std::string& script, int32_t seconds = 0) {
    ExecContext ctx(seconds);
    return runSysExecCombined(ctx, "sh", {"-c", script});
}

std::string errorText(const ChildResult& r) {
    return r.error ? r.error->text() : "";
}

TEST(ChildProcess, EachEndingIsReported) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        int32_t seconds;
        std::string output;
        int32_t code;
        std::string error;
    };
    const Case kCases[] = {
        {"sh", {"-c", "printf ok"}, 0, "ok", 0, ""},
        {"sh", {"-c", "echo out; echo err >&2; echo out2; exit 3"}, 0, "out\nerr\nout2\n", 3, ""},
        {"sh", {"-c", "printf x; kill -9 $$"}, 0, "x", -1, ""},
        {"sh", {"-c", "kill -TERM $$"}, 0, "", -1, ""},
        {"sh", {"-c", "echo partial; sleep 30"}, 1, "partial\n", 0, "timeout"},
        {"orvek-no-such-program", {}, 0, "", 0,
            "cannot run orvek-no-such-program: not found in PATH"},
        {"/orvek-no-such-dir/prog", {}, 0, "", 0,
            "cannot run /orvek-no-such-dir/prog: No such file or directory"},
        {"/etc/passwd", {}, 0, "", 0, "cannot run /etc/passwd: Permission denied"},
        {"printf", {"<%s>", "a b  c", "$HOME;*|`x`", ""}, 0, "<a b  c><$HOME;*|`x`><>", 0, ""},
        // Standard input is the null device, so a reader ends at once.
        {"cat", {}, 0, "", 0, ""},
        // A NUL byte would cut the name or the argument short: nothing is started.
        {std::string("echo\0junk", 9), {}, 0, "", 0,
            "cannot run \"echo\\x00junk\": contains a NUL byte"},
        {"echo", {"fine", std::string("a\0b", 3)}, 0, "", 0,
            "cannot run echo: argument 2 \"a\\x00b\": contains a NUL byte"},
    };
    for (const Case& c : kCases) {
        // The emulator runs the spawn's child as a copy of the process rather than in its
        // memory, so the C library's report of a failed start never reaches the parent.
        if (kUnderEmulation && c.program.front() == '/' && !c.error.empty()) continue;
        ExecContext ctx(c.seconds);
        const ChildResult r = runSysExecCombined(ctx, c.program, c.args);
        EXPECT_EQ(r.output, c.output) << c.program << " " << (c.args.empty() ? "" : c.args.back());
        EXPECT_EQ(r.code, c.code) << c.program << " " << (c.args.empty() ? "" : c.args.back());
        EXPECT_EQ(errorText(r), c.error) << c.program;
    }
}

// Whether the process is gone or only waits to be reaped.
bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    if (!(stat >> pidField >> name >> state)) return true;
    return state == "Z" || state == "X";
}

bool endsWithin(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!processEnded(pid)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(ChildProcess, ATimeOutKillsWhatTheChildStartedToo) {
    const ChildResult r = sh("sleep 30 & echo $!; sleep 30", 1);
    EXPECT_EQ(errorText(r), "timeout");
    const pid_t grandchild = std::atoi(r.output.c_str());
    ASSERT_GT(grandchild, 0) << r.output;
    EXPECT_TRUE(endsWithin(grandchild, std::chrono::seconds(10)));
}

TEST(ChildProcess, AProgramLeftRunningWithThePipeDoesNotHoldTheResult) {
    // The background sleep keeps the pipe open long after the shell has ended; the result
    // comes while it still runs, and it is left running.
    const ChildResult r = sh("sleep 30 & echo $!; exit 4");
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(errorText(r), "");
    const pid_t grandchild = std::atoi(r.output.c_str());
    ASSERT_GT(grandchild, 0) << r.output;
    EXPECT_FALSE(processEnded(grandchild));
    ::kill(grandchild, SIGKILL);
}

TEST(ChildProcess, NoTimeOutWaitsForTheChild) {
    for (int32_t seconds : {0, -3}) {
        const ChildResult r = sh("sleep 1; echo done", seconds);
        EXPECT_EQ(r.output, "done\n");
        EXPECT_EQ(errorText(r), "");
    }
}

TEST(ChildProcessThreaded, CancellingFromAnotherThreadKillsTheChildWithoutAnError) {
    ExecContext ctx(0);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ctx.cancel();
    });
    const ChildResult r = runSysExecCombined(ctx, "sh", {"-c", "echo started; sleep 30"});
    canceller.join();
    EXPECT_EQ(r.output, "started\n");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(errorText(r), "");
}

TEST(ChildProcess, TheChildStartsWithNoBlockedOrIgnoredSignals) {
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &saved), 0);
    struct sigaction ignore {
    }, savedAction {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &savedAction), 0);
    const ChildResult r = sh("grep -E '^Sig(Blk|Ign)' /proc/self/status");
    ::sigaction(SIGINT, &savedAction, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    // Signals 32 and 33 belong to the C library, whose spawn leaves them ignored. The emulator
    // gives the host other real-time numbers for them, which depend on how it was started, so
    // under it every real-time signal counts as the library's.
    constexpr uint64_t kLibrarySignals = kUnderEmulation ? ~uint64_t {0} << 31 : uint64_t {3} << 31;
    unsigned long long blocked = ~0ull, ignored = ~0ull;
    ASSERT_EQ(std::sscanf(r.output.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
        << r.output;
    EXPECT_EQ(blocked, 0u);
    EXPECT_EQ(ignored & ~kLibrarySignals, 0u);
}

// Output beyond the cap is read and dropped, so the child runs to its end, and the run fails
// with the part it kept; output that just fits is a success.
TEST(ChildProcess, OutputBeyondTheCapIsAFailure) {
    struct Case {
        const char* bytes;
        const char* exitWith;
        size_t kept;
        int32_t code;
        std::string error;
    };
    const Case kCases[] = {
        {"1000000", "0", 1000, 0, "output over 1000 bytes: the rest was dropped"},
        {"1001", "3", 1000, 0, "output over 1000 bytes: the rest was dropped"},
        {"1000", "0", 1000, 0, ""},
        {"1000", "3", 1000, 3, ""},
    };
    for (const Case& c : kCases) {
        ExecContext ctx(0);
        const std::string script
            = std::string("head -c ") + c.bytes + " /dev/zero; exit " + c.exitWith;
        const ChildResult r = runSysExecCombined(ctx, "sh", {"-c", script}, 1000);
        EXPECT_EQ(r.output.size(), c.kept) << c.bytes;
        EXPECT_EQ(r.code, c.code) << c.bytes;
        EXPECT_EQ(errorText(r), c.error) << c.bytes;
    }
}

TEST(ChildProcess, AppendCappedKeepsThePrefixAndTellsOfTheRest) {
    std::string out = "ab";
    EXPECT_TRUE(appendCapped(out, "cd", 4));
    EXPECT_FALSE(appendCapped(out, "e", 4));
    EXPECT_FALSE(appendCapped(out, "gh", 4));
    EXPECT_EQ(out, "abcd");
}

// Runs the search with PATH set to the text, from a working directory that holds
// bin/tool and tool, both executable.
class PathSearchTest : public testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directory(dir + "/bin");
        for (const std::string& p : {dir + "/bin/tool", dir + "/tool"}) {
            std::ofstream(p) << "#!/bin/sh\necho tool\n";
            fs::permissions(p, fs::perms::owner_all);
        }
        const char* old = std::getenv("PATH");
        savedPath = old ? old : "";
        savedCwd = fs::current_path();
        fs::current_path(dir);
    }
    void TearDown() override {
        ::setenv("PATH", savedPath.c_str(), 1);
        fs::current_path(savedCwd);
        TempDirTest::TearDown();
    }
    std::string search(const std::string& path) {
        ::setenv("PATH", path.c_str(), 1);
        Outcome<std::string> r = lookPath("tool");
        return r ? r.value() : r.error()->text();
    }
    std::string savedPath;
    fs::path savedCwd;
};

TEST_F(PathSearchTest, ARelativeDirectoryFoundFirstIsRefused) {
    EXPECT_EQ(search("bin:/usr/bin"),
        "cannot run tool: found in the relative PATH directory \"bin\", refused");
    EXPECT_EQ(search(":/usr/bin"),
        "cannot run tool: found in the relative PATH directory \".\", refused");
    EXPECT_EQ(search("/usr/bin:"),
        "cannot run tool: found in the relative PATH directory \".\", refused");
    EXPECT_EQ(search(dir + "/bin:bin"), dir + "/bin/tool");
    EXPECT_EQ(search("/usr/bin"), "cannot run tool: not found in PATH");
}

TEST_F(PathSearchTest, ARefusedProgramIsNotRun) {
    ::setenv("PATH", "bin", 1);
    ExecContext ctx(0);
    const ChildResult r = runSysExecCombined(ctx, "tool", {});
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(
        errorText(r), "cannot run tool: found in the relative PATH directory \"bin\", refused");
    // Named with a "/", the program is the caller's choice and runs.
    ExecContext ctx2(0);
    EXPECT_EQ(runSysExecCombined(ctx2, "./tool", {}).output, "tool\n");
}

} // namespace
} // namespace orvek
