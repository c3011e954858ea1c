// Interrupts and terminate signals sent to the program: the breaks of a running word, and the
// ways out that end its child programs and remove its temporaries. The break of every wait is
// in break_line_test.cpp.
#include "e2e_support.h"

#include <gtest/gtest.h>

namespace orvek::e2e {
namespace {

// Interrupts and terminate signals, sent once the script has shown that its long loop is about
// to start. Timings are checked with wide bounds: the break comes after about 600 ms.
TEST(Launch, Signals) {
    // A break ends the line it lands in: the words after the broken one on its line never run,
    // and the script or prompt goes on with the next line.
    const std::string spin = ": spin 0 1000000000 range foreach /foreach ;\n";
    const std::string loopScript = spin + "\"start\\n\" $ spin \"after\" $\n\"next\" $\n";
    const std::string twoLoops
        = spin + "\"start\\n\" $ spin \"lost\" $\n\"one\\n\" $ spin \"lost\" $\n\"two\" $\n";
    const std::string kReceived = "\nReceived interrupt - calling session.Break()\n";
    // Nothing ever arrives on the pipe, so only the break ends the wait.
    const std::string pipeWait
        = ": wait 0 pipe::new pipe> ;\n\"start\\n\" $ wait \"after\" $\n\"next\" $\n";
    struct Case {
        const char* name;
        Launch launch;
        std::vector<SignalStep> signals;
        std::string out;
        // The least and most time from the first signal to the first break notice, or -1.
        int64_t minBreakMs, maxBreakMs;
    };
    Case kCases[] = {
        {"one interrupt breaks the loop and the script goes on", piped({}, loopScript),
            {{"start", 0, SIGINT}}, "start\n" + kReceived + "next", 450, 5000},
        {"two interrupts within the grace time end the program", piped({}, loopScript),
            {{"start", 0, SIGINT}, {"", 100, SIGINT}},
            "start\n\nDouble Ctrl+C detected - forcing shutdown...\n", -1, -1},
        {"two interrupts a second apart give two breaks", piped({}, twoLoops),
            {{"start", 0, SIGINT}, {"one", 300, SIGINT}},
            "start\n" + kReceived + "one\n" + kReceived + "two", 450, 5000},
        {"terminate ends the program", piped({}, loopScript), {{"start", 0, SIGTERM}},
            "start\n\nReceived SIGTERM - exiting\n", -1, -1},
        {"an interrupt breaks a prompt line and the prompt goes on",
            onTerminal({"-headless"}, loopScript), {{"start", 0, SIGINT}},
            kBanner + "start\n" + kReceived + "next", 450, 5000},
        {"an interrupt ends a script's wait on an empty pipe", piped({}, pipeWait),
            {{"start", 0, SIGINT}}, "start\n" + kReceived + "next", 450, 5000},
        {"an interrupt ends a prompt line's wait on an empty pipe",
            onTerminal({"-headless"}, pipeWait), {{"start", 0, SIGINT}},
            kBanner + "start\n" + kReceived + "next", 450, 5000},
    };
    for (Case& c : kCases) {
        c.launch.signals = c.signals;
        Result r = runProgram(c.launch);
        EXPECT_FALSE(r.timedOut) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        ASSERT_EQ(r.signalTimes.size(), c.signals.size()) << c.name;
        if (c.minBreakMs < 0) continue;
        const int64_t breakMs = r.msUntil(kReceived) - r.signalTimes.front();
        EXPECT_GE(breakMs, c.minBreakMs) << c.name;
        EXPECT_LE(breakMs, c.maxBreakMs) << c.name;
    }
}

// Whether the process is gone or only waits to be reaped by whoever adopted it.
bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

// A terminate signal and a double interrupt end the program at once, and with it every child
// program it started (each in a process group of its own, so nothing else would reach them) and
// every hidden temporary file of a whole-file write under way.
TEST(Launch, EveryWayOutEndsChildProgramsAndRemovesTemporaries) {
    // The child tells its process id on the program's own standard output, then sleeps long.
    const std::string child = "sys >xs StringList.new^ >ys \"-c\" y:.append^ "
                              "\"echo child-up $$ > /proc/$PPID/fd/1; exec sleep 600\" y:.append^\n"
                              "\"sh\" ys> 0 x:.exec?^\n";
    const std::vector<std::vector<SignalStep>> kWaysOut = {
        {{"child-up", 0, SIGTERM}},
        {{"child-up", 0, SIGINT}, {"", 100, SIGINT}},
    };
    for (const auto& signals : kWaysOut) {
        Launch l = piped({}, child);
        l.signals = signals;
        Result r = runProgram(l);
        EXPECT_FALSE(r.timedOut);
        int pid = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "child-up %d", &pid), 1) << r.out;
        // A hang guard only: the kill is sent before the program ends.
        const Clock::time_point t0 = Clock::now();
        while (!processEnded(pid) && msSince(t0) < 5000)
            usleep(10000);
        EXPECT_TRUE(processEnded(pid)) << "child " << pid << " still runs";
        if (!processEnded(pid)) kill(pid, SIGKILL);
    }

    // The file is replaced again and again by a write beside it and a rename, so the signal
    // comes while a temporary exists.
    for (const auto& signals : kWaysOut) {
        TempDir dir;
        const std::string target = dir.path() + "/big.txt";
        const std::string writer = ": big \"x\" 0 24 range foreach dup str::cat /foreach ;\n"
                                   ": w big \""
            + target + "\" over File.writeText^ \"start\\n\" $ begin \"" + target
            + "\" over File.writeText^ again ;\nw\n";
        Launch l = piped({}, writer);
        l.signals = signals;
        l.signals.front().after = "start";
        Result r = runProgram(l);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.out.rfind("start\n", 0), 0u) << r.out << r.err;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string> {"big.txt"});
    }
}

// A terminate signal or a second interrupt while a file with a second name is written in place
// (sent once the copy of its old bytes aside has begun, or once its first byte is new): the exit
// lets the write settle, so that the file holds all its old bytes or all its new ones under
// both names, and nothing is left beside it or in the temporary folder.
TEST(Launch, AnExitDuringAWriteInPlaceLeavesTheFileAllOldOrAllNew) {
    constexpr off_t kBytes = 200000000;
    enum class Moment { OldBytesGoAside, NewBytesGoOver };
    struct Case {
        const char* name;
        Moment moment;
        std::vector<SignalStep> signals;
    };
    const Case kCases[] = {
        {"terminate while the old bytes go aside", Moment::OldBytesGoAside,
            {{"start", 0, SIGTERM}}},
        {"terminate while the new bytes go over", Moment::NewBytesGoOver, {{"start", 0, SIGTERM}}},
        {"two interrupts while the new bytes go over", Moment::NewBytesGoOver,
            {{"start", 0, SIGINT}, {"", 50, SIGINT}}},
    };
    // All of one byte, the old bytes zeros and the new ones "x", read a block at a time.
    const auto allOf = [](const std::string& path, char byte) {
        std::ifstream in(path, std::ios::binary);
        std::string block(1 << 20, '\0');
        off_t total = 0;
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount()) {
            const size_t n = static_cast<size_t>(in.gcount());
            if (block.find_first_not_of(byte, 0) < n) return false;
            total += static_cast<off_t>(n);
        }
        return total == kBytes;
    };
    for (const Case& c : kCases) {
        TempDir dir;
        const std::string target = dir.path() + "/t.bin", tmp = dir.sub("tmp");
        { std::ofstream old(target, std::ios::binary); }
        ASSERT_EQ(::truncate(target.c_str(), kBytes), 0);
        fs::create_hard_link(target, target + ".2");
        const auto hiddenFiles = [&dir] {
            int n = 0;
            for (const auto& e : fs::directory_iterator(dir.path()))
                n += e.path().filename().string()[0] == '.';
            return n;
        };
        const auto firstByteNew = [&target] {
            std::ifstream in(target, std::ios::binary);
            return in.get() == 'x';
        };
        Launch l = piped({},
            "\"x\" " + std::to_string(kBytes) + " str::repeat >xs \"start\\n\" $ \"" + target
                + "\" x:peek File.writeText^ xdrop\n");
        l.env = {{"TMPDIR", tmp}};
        // Three copies of the file's length, on a loaded machine under a sanitizer.
        l.limitMs = 120000;
        l.signals = c.signals;
        l.signals.front().when = c.moment == Moment::OldBytesGoAside
            ? std::function<bool()>([&] { return hiddenFiles() >= 2; })
            : std::function<bool()>(firstByteNew);
        Result r = runProgram(l);
        EXPECT_FALSE(r.timedOut) << c.name;
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        for (const std::string& name : {target, target + ".2"})
            EXPECT_TRUE(allOf(name, '\0') || allOf(name, 'x')) << c.name << ": " << name;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string> {"t.bin", "t.bin.2", "tmp"})) << c.name;
        EXPECT_TRUE(fs::is_empty(tmp)) << c.name;
    }
}

// A save past the file-size limit fails with the limit's error, as any failed write does: the
// program lives on to report it, the old file keeps its bytes and nothing is left beside it.
TEST(Launch, ASavePastTheFileSizeLimitFailsAndKeepsTheOldFile) {
#ifdef ORVEK_EMULATOR
    GTEST_SKIP() << "the limit is set by a program the emulator would run as the board's";
#endif
    const char* const saves[] = {
        "\"x\" 300000 str::repeat File.writeText^", "300000 ByteList.newWithLen^ File.writeBytes^"};
    for (const char* save : saves) {
        TempDir dir;
        const std::string target = dir.path() + "/keep";
        std::ofstream(target) << "old";
        Launch l = piped({}, "\"" + target + "\" " + save + "\n");
        l.program = "/usr/bin/prlimit";
        l.args = {"--fsize=65536", ORVEK_BIN};
        Result r = runProgram(l);
        EXPECT_EQ(r.status, 1) << save << ": " << r.err;
        EXPECT_EQ(r.err, "File.writeBytes: write " + target + ": File too large\n") << save;
        std::ifstream in(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old") << save;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string> {"keep"}) << save;
    }
}

} // namespace
} // namespace orvek::e2e
