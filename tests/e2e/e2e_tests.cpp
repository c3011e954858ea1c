// The built program as a process: flags, the plain prompt on standard input, what goes to
// standard output and standard error, and exit statuses.
#include "hidden_object.h"
#include "kernel/tests/emulation.h"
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
#include <poll.h>
// GCC 12 at -O1 reports members of its own <regex> automaton as maybe uninitialised; the
// report concerns the library's code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What the program gets as standard input: a pipe that feeds it, a pseudo-terminal that feeds
// it (then standard input is a terminal and the pseudo-terminal is the controlling one), a
// directory, or nothing at all.
enum class Stdin { Pipe, Pty, Directory, Closed };

// A signal sent to the program once its standard output holds the text (at once when the text
// is empty), after a delay counted from then.
struct SignalStep {
    std::string after;
    int delayMs = 0;
    int signo = SIGINT;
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

int64_t msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// The command line that starts the program. A program built for another machine starts through
// the emulator that runs the tests; the program still sees its own path as its first argument.
std::vector<std::string> commandLine(const Launch& l) {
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
[[noreturn]] void execProgram(const Launch& l, std::vector<std::string>& words, int in[2],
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
Result runProgram(const Launch& l) {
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
        if (nextSignal < l.signals.size() && signalDue < 0
            && (l.signals[nextSignal].after.empty()
                || r.out.find(l.signals[nextSignal].after) != std::string::npos)) {
            signalDue = msSince(t0) + l.signals[nextSignal].delayMs;
        }
        int64_t wait = l.limitMs - msSince(t0);
        if (signalDue >= 0) wait = std::min<int64_t>(wait, signalDue - msSince(t0));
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
    waitpid(pid, &status, 0);
    if (master >= 0) close(master);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

Result runProgram(const std::vector<std::string>& args, const std::string& input,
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
    Result r = runProgram({"-headless"}, "1 2 + $\n", Stdin::Pty);
    EXPECT_EQ(r.out, kBanner + "3");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(PlainPrompt, FaultReportGoesToStdoutAndThePromptGoesOn) {
    Result r = runProgram({"-headless"}, "1 0 /\n5 $\n", Stdin::Pty);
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
    Result r = runProgram({"-headless"}, "1 nosuch 2 $\n3 $\n", Stdin::Pty);
    EXPECT_EQ(r.out, kBanner + "3");
    EXPECT_EQ(r.err,
        "Error compiling; line 1; column 3 :\n"
        "> 1 nosuch\n"
        ">   ^\n"
        "Error: unknown word \"nosuch\"\n");
    EXPECT_EQ(r.status, 0);
}

// A file writer that the program never flushes or closes is written out when it exits. The
// writer hangs in a reference cycle, so nothing but the exit writes it out; the cycle leaks by
// design, which the leak checker of a sanitizer build reports in the exit status.
TEST(PlainPrompt, FileWritersLeftOpenAreWrittenOutAtExit) {
    char path[] = "/tmp/orvek-e2e-exit-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    runProgram({"-headless"},
        std::string("DynamicObject.new^ >xs \"") + path
            + "\" TextWriter.newFromFileAppendOrCreate^ x:.w! xs> dup >xs x:.self! "
              "x:.w >ys \"kept\" y:.writeLine^\nbye\n",
        Stdin::Pty);
    std::string content(16, '\0');
    const int in = open(path, O_RDONLY);
    ASSERT_GE(in, 0);
    content.resize(
        static_cast<size_t>(std::max<ssize_t>(0, read(in, content.data(), content.size()))));
    close(in);
    unlink(path);
    EXPECT_EQ(content, "kept\n");
}

// Output that cannot be written ends the prompt with the stream's fault on standard error,
// instead of a fault report that fails in turn.
TEST(PlainPrompt, AStandardOutputThatFailsEndsThePrompt) {
    Result r = runProgram({"-headless"}, "1 $\n2 $\n", Stdin::Pty, "/dev/full");
    EXPECT_EQ(r.err, "stdout: flush: write /dev/stdout: No space left on device\n");
    EXPECT_EQ(r.status, 1);
}

TEST(PlainPrompt, ByeEndsBeforeTheNextToken) {
    Result r = runProgram({"-headless"}, "1 $ bye 2 $\n3 $\n", Stdin::Pty);
    EXPECT_EQ(r.out, kBanner + "1");
    EXPECT_EQ(r.status, 0);
}

// A script read from a standard input that cannot be read ends with the read error.
TEST(Script, AnUnreadableStandardInputEndsWithStatus1AndItsError) {
    struct Case {
        Stdin kind;
        std::string err;
    };
    const Case kCases[] = {
        {Stdin::Directory, "reader: read rune: read /dev/stdin: Is a directory\n"},
    };
    for (const Case& c : kCases) {
        Result r = runProgram({"-headless"}, "", c.kind);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
    }
}

// Input without line ends cannot grow the program's memory for ever: a source line one byte
// longer than the bound ends the script with an error that names the bound, after what ran
// before it on that line.
TEST(Script, ASourceLineLongerThanItsBoundEndsWithStatus1) {
    const std::string head = "1 2 + $ ";
    std::string line = head + std::string((size_t {16} << 20) + 1 - head.size(), 'x');
    Result r = runProgram({}, line);
    EXPECT_EQ(r.out, "3");
    EXPECT_NE(r.err.find("source line longer than 16777216 bytes"), std::string::npos)
        << r.err.substr(0, 200);
    EXPECT_EQ(r.status, 1);
}

// Values left at the prompt fill the data stack: the token that does not fit faults like
// any other push, and the prompt goes on with the next line.
TEST(PlainPrompt, AFullDataStackIsAFaultAndThePromptGoesOn) {
    std::string line;
    for (int i = 0; i < 1023; i++)
        line += std::to_string(i) + " ";
    Result r = runProgram(
        {"-headless"}, line + "\n: f 0 1022 range foreach i /foreach ; f 1\n5 $\n", Stdin::Pty);
    const std::string fault = "Fatal Error: [repl] Stack overflow: dataStack\n";
    const size_t first = r.out.find(fault);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(fault, first + 1), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n5");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// An allocation refused at the top level is a fault of its line, as inside a word, at the prompt
// and in a script alike, and an endless picture file is read no further than its first bytes.
// The program runs with its address space limited; the sanitizers' shadow memory needs more
// than any such limit, and their allocator ends the process on a refusal, so the case runs in
// the builds without them.
TEST(PlainPrompt, AnAllocationRefusedAtTheTopLevelIsAFault) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocator cannot refuse an allocation with bad_alloc";
#endif
#ifdef ORVEK_EMULATOR
    GTEST_SKIP() << "the emulator reserves the guest's whole address space before the program runs";
#endif
    const std::string dir
        = (std::filesystem::temp_directory_path() / ("orvek-oom-" + std::to_string(getpid())))
              .string();
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink("/dev/zero", dir + "/zero.png");
    std::string pixmaps;
    // Five pixmaps of 256 MB do not fit in 1 GB.
    for (int i = 0; i < 5; i++)
        pixmaps += "8000 8000 Pixmap.new^ ";
    const std::string lines = pixmaps + "\n\"zero.png\" Image.newFromFile^\n5 $\n";
    for (const Stdin kind : {Stdin::Pty, Stdin::Pipe}) {
        Launch l;
        l.program = "/bin/sh";
        l.args = {"-c", "ulimit -v 1000000; exec " ORVEK_BIN " -headless"};
        l.input = lines;
        l.stdinKind = kind;
        l.workDir = dir;
        Result r = runProgram(l);
        // The prompt reports a fault on standard output, a script on standard error.
        const std::string& report = kind == Stdin::Pty ? r.out : r.err;
        EXPECT_NE(report.find("out of memory"), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.status, 134) << r.err;
        if (kind == Stdin::Pty) {
            EXPECT_NE(r.out.find("image: unknown format"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n5") << r.out;
            EXPECT_EQ(r.status, 0);
        }
    }
    std::filesystem::remove_all(dir);
}

// Log lines written through the session's logger reach standard output at once, each a whole
// line: time,service,instance,level,message,value.
TEST(Logging, LinesOnStandardOutputFollowTheLayout) {
    Result r = runProgram({"-headless"},
        "logger >xs \"svc\" \"i1\" 4 LogProvider.newStdOutLogProvider^ x:.init^\n"
        "\"started\" 42 4 logAt\n"
        "\"hidden\" 1 5 logAt\n"
        "\"a,b\" null 3 logAt\n"
        "\"two\\nlines\" 1e6 4 logAt\n"
        "10 x:.setLevel^ \"odd\" 0.5 9 logAt\n");
    const std::string& lines = r.out;
    const std::regex layout(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z,([^,]*),([^,]*),([a-z]+),(.*),([^,]*))");
    std::vector<std::string> records;
    std::istringstream in(lines);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, layout)) << l;
        records.push_back(
            m[1].str() + "|" + m[2].str() + "|" + m[3].str() + "|" + m[4].str() + "|" + m[5].str());
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), '\n');
    EXPECT_EQ(records,
        (std::vector<std::string> {"svc|i1|info|started|42", "svc|i1|warn|a,b|<nil>",
            "svc|i1|info|two\\nlines|1e+06", "svc|i1|unknown|odd|0.5"}));
    EXPECT_EQ(r.err, "");
}

// The launch hands the whole command line and the script's parameters to Sys; a script read
// from a standard input that is no terminal is "-".
TEST(Program, SysHoldsTheCommandLine) {
    Result r = runProgram({"-headless", "-", "a b"},
        ": show foreach \"[\" $ i $ \"]\" $ /foreach ;\nsys .argv show \"|\" $ sys .params show\n");
    EXPECT_EQ(r.out, "[" ORVEK_BIN "][-headless][-][a b]|[-][a b]");
    Result r2 = runProgram({"-headless", "x"}, "sys .params .len $\n");
    EXPECT_EQ(r2.out, "2");
}

// A standard stream closed at launch is opened on /dev/null: the first file the script opens
// does not take its descriptor, so neither output nor a fault's message lands in that file.
TEST(Program, ClosedStandardStreamsAreOpenedOnDevNull) {
    char path[] = "/tmp/orvek-e2e-closed-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string open = std::string("\"") + path
        + "\" TextWriter.newFromFileTruncateOrCreate^ >ys \"kept\" y:.writeLine^ ";
    struct Case {
        const char* name;
        Stdin stdinKind;
        bool stdoutClosed;
        bool stderrClosed;
        std::string input;
        int status;
    };
    const Case kCases[] = {
        {"standard input", Stdin::Closed, false, false, "", 0},
        {"standard output", Stdin::Pipe, true, false, open + "\"shown\" $\n", 0},
        {"standard error", Stdin::Pipe, false, true, open + "1 0 /\n", 1},
    };
    for (const Case& c : kCases) {
        std::ofstream(path, std::ios::trunc).close();
        Launch l;
        l.args = {"-headless"};
        l.input = c.input;
        l.stdinKind = c.stdinKind;
        l.stdoutClosed = c.stdoutClosed;
        l.stderrClosed = c.stderrClosed;
        Result r = runProgram(l);
        std::ifstream in(path);
        const std::string content((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(content, c.input.empty() ? "" : "kept\n") << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        if (!c.stdoutClosed) {
            EXPECT_EQ(r.out, "") << c.name;
        }
        if (!c.stderrClosed) {
            EXPECT_EQ(r.err, "") << c.name;
        }
    }
    unlink(path);
}

// Structures deeper than the native stack could follow one frame per level of their freeing
// (a list nested 50,000 deep, a chain of 200,000 records) are freed without it: dropped by a
// script, by a fault's reset of the stacks at the prompt, and left behind at exit.
TEST(Program, DeepStructuresAreFreedAtAnyDepth) {
    const std::string words
        = ": nest List.new^ 0 begin 1 + swap List.new^ >xs x:.append^ xs> swap dup 50000 >= "
          "until drop ;\n"
          ": chain DynamicObject.new^ 0 begin 1 + swap DynamicObject.new^ >xs x:.next! xs> swap "
          "dup 200000 >= until drop ;\n";
    struct Case {
        const char* name;
        Stdin stdinKind;
        std::string lines;
        std::string out;
    };
    const Case kCases[] = {
        {"dropped by a script", Stdin::Pipe, "nest drop chain drop \"done\" $\n", "done"},
        {"left by a script at exit", Stdin::Pipe, "nest chain >xs var: kept \"done\" $\n", "done"},
        {"reset by a fault at the prompt", Stdin::Pty, "nest chain 1 0 /\n\"done\" $\n", "done"},
        {"left at the prompt at bye", Stdin::Pty, "nest chain >xs var: kept \"done\" $\nbye\n",
            "done"},
    };
    for (const Case& c : kCases) {
        Result r = runProgram({"-headless"}, words + c.lines, c.stdinKind);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), c.out.size())), c.out)
            << c.name;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

// The install tree: where the program finds its library, and what a start without it does.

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

TEST(InstallTree, WithoutItStartUpWritesTheFirstCoreFilesErrorOnceAndExits1) {
    TempDir dir;
    const std::string program = dir.program("prog");
    Result r = runProgram({"-headless"}, "1 $\n", Stdin::Pipe, nullptr, program, dir.sub("work"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(
        r.err.find("internal/orvek/core/0020-extras/0022-type-coercion.ovk"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("0026-string"), std::string::npos) << r.err;
    // The start writes its error once, and the launcher adds nothing.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Copies the language library the program compiles at start (the core's and the Pi layer's)
// into the tree at rel.
// The library tree the program starts with: the core, the Pi library and, unless left out, the
// terminal interface's package, which every launch mode compiles.
void copyLibraryTree(const TempDir& dir, const std::string& rel, bool withInterface = true) {
    for (const char* part : {"internal/orvek/core", "internal/orvek/pi", "orvektui/orvek"}) {
        if (!withInterface && std::string_view(part).starts_with("orvektui")) continue;
        fs::copy(fs::path(ORVEK_SOURCE_DIR) / part, dir.sub(rel + "/" + part),
            fs::copy_options::recursive);
    }
}

// A program in a directory named bin finds the tree in that directory's parent.
TEST(InstallTree, AProgramInBinFindsTheTreeInItsParent) {
    TempDir dir;
    const std::string program = dir.program("usr/bin");
    copyLibraryTree(dir, "usr");
    Result r = runProgram(
        {"-headless"}, "( 1 2 ) toJson $\n", Stdin::Pipe, nullptr, program, dir.sub("elsewhere"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "[1,2]");
    EXPECT_EQ(r.status, 0);
}

// The Pi library is part of the start-up: a tree without it stops the program as a tree without
// a core file does.
TEST(InstallTree, WithoutThePiLibraryStartUpStopsAtItsFirstFile) {
    TempDir dir;
    const std::string program = dir.program("usr/bin");
    fs::copy(fs::path(ORVEK_SOURCE_DIR) / "internal/orvek/core", dir.sub("usr/internal/orvek/core"),
        fs::copy_options::recursive);
    Result r = runProgram({"-headless"}, "1 $\n", Stdin::Pipe, nullptr, program, dir.sub("work"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("internal/orvek/pi/gpio.ovk"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Start-up compiles the whole library without a word on standard error, and every name the
// documentation files document is found and gets its text.
TEST(InstallTree, EveryDocumentedNameHasItsDocumentation) {
    std::string input;
    int count = 0;
    std::vector<fs::directory_entry> files;
    for (const char* docs : {"internal/orvek/core/1000-doc", "internal/orvek/pi"}) {
        for (const auto& e : fs::directory_iterator(fs::path(ORVEK_SOURCE_DIR) / docs))
            files.push_back(e);
    }
    for (const auto& e : files) {
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(":doc ", 0) != 0) continue;
            input += "help " + line.substr(5) + "\n";
            count++;
        }
    }
    ASSERT_GT(count, 0);
    Result r = runProgram({"-headless"}, input);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("(no documentation)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("help: "), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
}

// The launch modes through the program: flags, the choice of mode, scripts from standard input
// and from files, the prompt after a script and host mode. Each case runs under the hard limit.

struct ModeCase {
    const char* name;
    Launch launch;
    // The expected standard output and error; a text ending in "..." is a prefix.
    std::string out;
    std::string err;
    int status = 0;
};

bool matches(const std::string& got, const std::string& want) {
    if (want.size() >= 3 && want.compare(want.size() - 3, 3, "...") == 0)
        return got.rfind(want.substr(0, want.size() - 3), 0) == 0;
    return got == want;
}

Launch piped(std::vector<std::string> args, std::string input = "") {
    Launch l;
    l.args = std::move(args);
    l.input = std::move(input);
    l.limitMs = 30000;
    return l;
}

Launch onTerminal(std::vector<std::string> args, std::string input = "") {
    Launch l = piped(std::move(args), std::move(input));
    l.stdinKind = Stdin::Pty;
    return l;
}

Launch inDir(Launch l, const std::string& dir) {
    l.workDir = dir;
    return l;
}

void runModeCases(const std::vector<ModeCase>& cases) {
    for (const ModeCase& c : cases) {
        Result r = runProgram(c.launch);
        EXPECT_FALSE(r.timedOut) << c.name;
        EXPECT_PRED2(matches, r.out, c.out) << c.name;
        EXPECT_PRED2(matches, r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}

const std::string kStdinWithI = "orvek: -i cannot be used with stdin (pipe, redirect, or -)\n";
const std::string kWithManifest = "orvek: -m cannot be combined with a script file or stdin\n";

TEST(Launch, FlagsVersionHelpAndClassificationErrors) {
    runModeCases({
        {"version", piped({"-version"}), ORVEK_VERSION "\n", "", 0},
        {"version two dashes", onTerminal({"--version"}), ORVEK_VERSION "\n", "", 0},
        {"version with a value", piped({"-version=true"}), ORVEK_VERSION "\n", "", 0},
        {"version with -i on a pipe", piped({"-version", "-i"}), ORVEK_VERSION "\n", "", 0},
        {"-i then version on a terminal", onTerminal({"-i", "-version"}), ORVEK_VERSION "\n", "",
            0},
        {"version after the script is a parameter", piped({"-", "-version"}, "1 $"), "1", "", 0},
        {"a bad flag after version", piped({"-version", "-nosuch"}), "",
            "flag provided but not defined: -nosuch\nusage: orvek-pi...", 2},
        {"-h", piped({"-h"}), "", "usage: orvek-pi...", 0},
        {"-help", onTerminal({"--help"}), "", "usage: orvek-pi...", 0},
        {"unknown flag", onTerminal({"-nosuch"}), "",
            "flag provided but not defined: -nosuch\nusage: orvek-pi...", 2},
        {"manifest without its value", onTerminal({"-m"}), "",
            "flag needs an argument: -m\nusage: orvek-pi...", 2},
        {"-i on a pipe", piped({"-i"}, "1 $"), "", kStdinWithI, 1},
        {"-i with a file on a pipe", piped({"-i", "x.ovk"}, "1 $"), "", kStdinWithI, 1},
        {"-m on a pipe", piped({"-m", "x.ovkm"}, "1 $"), "", kWithManifest, 1},
        {"-i with - on a terminal", onTerminal({"-i", "-"}), "", kStdinWithI, 1},
        {"-m with - on a terminal", onTerminal({"-m", "x.ovkm", "-"}), "", kWithManifest, 1},
        {"-m with a file on a terminal", onTerminal({"-m", "x.ovkm", "x.ovk"}), "", kWithManifest,
            1},
        {"-i alone on a terminal", onTerminal({"-i"}), "",
            "orvek: -i requires a script file on a terminal stdin\n", 1},
    });
}

const char* const kShowParams = ": show foreach \"[\" $ i $ \"]\" $ /foreach ;\nsys .params show\n";

// What the scripts of these cases print, and the files they are read from.
class LaunchFiles : public TempDir {
public:
    LaunchFiles() {
        write("ok.ovk", ": sq dup * ; \"file\" $\n");
        write("bye.ovk", "1 $ bye 2 $\n");
        write("bad.ovk", "\"a\" $\n: g 2 $ ;\n1 nosuch\n\"c\" $\n");
        write("user.ovk", ": twice 2 * ; \"hi\" $\n");
        write("quiet.ovk", ": thrice 3 * ;\n");
        write("broken.ovk", "1 0 /\n");
        write("params.ovk", kShowParams);
    }
    std::string at(const std::string& name) const { return path() + "/" + name; }

private:
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(at(name)) << text;
    }
};

TEST(Launch, ScriptsFromStandardInputAndFiles) {
    LaunchFiles f;
    const std::string banner = kBanner;
    runModeCases({
        {"piped script with output", piped({}, "1 2 + $ \"x\" $\n\"y\" $"), "3xy", "", 0},
        {"fault at the second statement", piped({}, "\"a\" $\n1 0 /\n\"c\" $\n"), "a",
            "divide by zero\n", 1},
        {"syntax error", piped({}, "\"a\" $\n1 nosuch\n\"c\" $\n"), "a",
            "Error compiling; line 2; column 3 :\n> 1 nosuch\n>   ^\n"
            "Error: unknown word \"nosuch\"\n",
            1},
        {"open definition at the end", piped({}, "\"a\" $\n: f 1 2\n"), "a",
            "Error compiling; line 3; column 1 :\n> \n> ^\nError: unfinished colon definition\n",
            1},
        // bye asks a prompt to end; a script runs to its end.
        {"bye in a script", piped({}, "1 $ bye 2 $\n"), "12", "", 0},
        // The file named on a pipe is only a parameter: it is not opened.
        {"parameters of a piped script", piped({"p.ovk", "a"}, kShowParams), "[-][p.ovk][a]", "",
            0},
        {"script file", onTerminal({f.at("ok.ovk")}), "file", "", 0},
        {"error in a script file", onTerminal({f.at("bad.ovk")}), "a",
            "Error compiling file \"" + f.at("bad.ovk")
                + "\"\nline 3; column 3 :\n> 1 nosuch\n>   ^\nError: unknown word \"nosuch\"\n",
            1},
        {"fault in a script file", onTerminal({f.at("broken.ovk"), "-i"}), "", "divide by zero\n",
            1},
        {"missing script file", onTerminal({"missing.ovk"}), "",
            "open missing.ovk: No such file or directory\n", 1},
        {"-i after the file is a parameter", onTerminal({f.at("params.ovk"), "-i", "z"}),
            "[" + f.at("params.ovk") + "][-i][z]", "", 0},
        {"dash on a terminal", onTerminal({"-", "x"}, kShowParams), "[-][x]", "", 0},
        {"-i file then the prompt", onTerminal({"-i", f.at("ok.ovk")}, "3 sq $\n"),
            "file" + banner + "9", "", 0},
        {"bye in a file before the prompt", onTerminal({"-i", f.at("bye.ovk")}, "3 $\n"),
            "12" + banner, "", 0},
        {"relative file from another directory", inDir(onTerminal({"ok.ovk"}), f.path()), "file",
            "", 0},
    });
}

TEST(Launch, HostMode) {
    LaunchFiles f;
    const std::string banner = kBanner;
    runModeCases({
        {"headless prompt", onTerminal({"-headless"}, "1 2 + $\n"), banner + "3", "", 0},
        {"headless with a user file",
            onTerminal({"-headless", "-m", f.at("user.ovk")}, "4 twice $\n"), "hi" + banner + "8",
            "", 0},
        {"a quiet user file prints nothing",
            onTerminal({"-headless", "--manifest=" + f.at("quiet.ovk")}, "2 thrice $\n"),
            banner + "6", "", 0},
        {"a user file that fails", onTerminal({"-headless", "-m", f.at("broken.ovk")}, "1 $\n"), "",
            "user load " + f.at("broken.ovk") + ": divide by zero\n", 1},
        {"a user path with a backtick", onTerminal({"-headless", "-m", "a`b.ovk"}, "1 $\n"), "",
            "path contains backtick; cannot wrap in Orvek raw string\n", 1},
        {"headless from another directory", inDir(onTerminal({"-headless"}, "5 $\n"), f.path()),
            banner + "5", "", 0},
    });
}

// Each shared object that the program loads on first use, hidden from its loader: the first word
// that needs it faults, naming the library and the object, so a script ends with status 1 and
// the fault on standard error, as for any other fault. The FreeType object is reached through
// the painter's, which cannot be loaded without it.
TEST(Launch, AWordWhoseSharedObjectCannotBeLoadedFaults) {
    struct Case {
        const char* hidden;
        const char* library;
        const char* loaded;
        std::string script;
        // The SQL drivers are build options; a driver left out loads nothing.
        bool built = true;
    };
    const std::string toStream = ": streamed ByteList.new^ dup ByteWriter.newFromBytes^ drop ;\n"
                                 "2 2 Pixmap.new^ >xs streamed ";
    const Case cases[] = {
        {"libcrypto.so.3", "services", "libcrypto.so.3", "\"abc\" Hash.sha256 Hash.hash^ $"},
        {"libcrypto.so.3", "services", "libcrypto.so.3", "Key.ed25519 Key.generate^"},
        {"libcrypto.so.3", "services", "libcrypto.so.3", "16 SecureRandom.bytes^"},
        {"libcurl.so.4", "services", "libcurl.so.4",
            "HttpDialer.new^ >ys HttpReq.new^ >xs \"127.0.0.1\" x:.hostAddress.host!\n"
            "1 x:.hostAddress.port! \"http\" x:.hostAddress.scheme! xs> y:.send^"},
        {"libpq.so.5", "services", "libpq.so.5",
            "DbProvider.postgres \"host=127.0.0.1 port=1\" DbProvider.new^", ORVEK_DB_POSTGRES},
        {"libsqlite3.so.0", "services", "libsqlite3.so.0",
            "DbProvider.sqlite \":memory:\" DbProvider.new^", ORVEK_DB_SQLITE},
        {"libgpiod.so.2", "pi", "libgpiod.so.2", "true GpioCtrl.inst.gpio17.enabled!"},
        {"libpng16.so.16", "graphics", "libpng16.so.16", toStream + "x:.savePngToStream^"},
        {"libjpeg.so.62", "graphics", "libjpeg.so.62", toStream + "75 x:.saveJpegToStream^"},
        {"libgif.so.7", "graphics", "libgif.so.7", toStream + "x:.saveGifToStream^"},
        {"libcairo.so.2", "graphics", "libcairo.so.2", "4 4 Painter.new^"},
        {"libfreetype.so.6", "graphics", "libcairo.so.2", "4 4 Painter.new^"},
    };
    for (const Case& c : cases) {
        if (!c.built) continue;
        const orvek::e2e::HiddenObject hidden(c.hidden);
        Launch l = piped({}, c.script + "\n\"not reached\" $\n");
        // The board layer asks the loader for a chip that is named, board or not.
        l.env = {hidden.variable(), {"ORVEK_PI_SUPPORT", "none"}, {"ORVEK_GPIOCHIP", "gpiochip0"}};
        const std::string fault = std::string("the ") + c.library
            + " library cannot use the shared object " + c.loaded + ": " + hidden.dir() + "/"
            + c.hidden + ": ";
        Result r = runProgram(l);
        SCOPED_TRACE(c.script);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(fault)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// Every launch mode compiles the interface's package right after the start; without it the
// program says why and stops before running anything.
TEST(Launch, WithoutTheInterfacePackageEveryModeStops) {
    TempDir dir;
    const std::string program = dir.program("usr/bin");
    copyLibraryTree(dir, "usr", false);
    fs::create_directories(dir.sub("work"));
    std::ofstream(dir.sub("work") + "/ok.ovk") << "1 $\n";
    const std::string want = "orvektui.Init: compile orvektui/orvek/package.ovkm: ";
    for (Launch l : {piped({}, "1 $\n"), onTerminal({"ok.ovk"}), onTerminal({"-headless"}, "1 $\n"),
             onTerminal({}, "1 $\n")}) {
        l.program = program;
        l.workDir = dir.sub("work");
        Result r = runProgram(l);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(want)) << r.err;
        EXPECT_GT(r.err.size(), want.size() + 1) << r.err;
        EXPECT_EQ(r.status, 1);
    }
}

// A platform manifest that cannot be compiled stops host mode before the user's file and the
// prompt.
TEST(Launch, AFailedPlatformManifestStopsHostMode) {
    TempDir dir;
    const std::string program = dir.program("usr/bin");
    copyLibraryTree(dir, "usr");
    Launch l = onTerminal({"-headless", "-m", "/nonexistent/user.ovk"}, "1 $\n");
    l.program = program;
    l.workDir = dir.sub("work");
    Result r = runProgram(l);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
        "platform manifest extras/platform/linux/pi/headless.ovkm: open " + dir.path()
            + "/usr/extras/platform/linux/pi/headless.ovkm: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
}

// A script that writes to a reader that has gone away is told so and fails; a child program
// it starts has nothing blocked or ignored.
TEST(Launch, BrokenPipesAndChildSignals) {
    // A script writes through its run's writer, the prompt through the process's standard
    // output writer.
    for (Stdin kind : {Stdin::Pipe, Stdin::Pty}) {
        Launch gone = kind == Stdin::Pipe ? piped({}, "\"a\" $ \"b\" $\n")
                                          : onTerminal({"-headless"}, "\"a\" $\n\"b\" $\n");
        gone.stdoutReaderGone = true;
        Result r = runProgram(gone);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.err,
            kind == Stdin::Pipe ? "io writer: write string: write /dev/stdout: Broken pipe\n"
                                : "stdout: flush: write /dev/stdout: Broken pipe\n");
        EXPECT_EQ(r.status, 1);
    }

    Launch l = piped({},
        "sys >xs StringList.new^ >ys \"-c\" y:.append^ "
        "\"grep -E '^Sig(Blk|Ign)' /proc/self/status\" y:.append^ "
        "\"sh\" ys> 0 x:.exec?^ drop drop $\n");
    Result r = runProgram(l);
    unsigned long long blocked = ~0ull, ignored = ~0ull;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
        << r.out << r.err;
    // Signals 32 and 33 belong to the C library, whose spawn leaves them ignored. The emulator
    // gives the host other real-time numbers for them, which depend on how it was started, so
    // under it every real-time signal counts as the library's.
    EXPECT_EQ(blocked, 0u);
    EXPECT_EQ(ignored & ~(orvek::kUnderEmulation ? ~uint64_t {0} << 31 : uint64_t {3} << 31), 0u);
}

// Interrupts and terminate signals, sent once the script has shown that its long loop is about
// to start. Timings are checked with wide bounds: the break comes after about 600 ms.
TEST(Launch, Signals) {
    const std::string spin = ": spin 0 1000000000 range foreach /foreach ;\n";
    const std::string loopScript = spin + "\"start\\n\" $ spin \"after\" $\n";
    const std::string twoLoops = spin + "\"start\\n\" $ spin \"one\\n\" $ spin \"two\" $\n";
    const std::string kReceived = "\nReceived interrupt - calling session.Break()\n";
    // Nothing ever arrives on the pipe, so only the break ends the wait.
    const std::string pipeWait = ": wait 0 pipe::new pipe> ;\n\"start\\n\" $ wait \"after\" $\n";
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
            {{"start", 0, SIGINT}}, "start\n" + kReceived + "after", 450, 5000},
        {"two interrupts within the grace time end the program", piped({}, loopScript),
            {{"start", 0, SIGINT}, {"", 100, SIGINT}},
            "start\n\nDouble Ctrl+C detected - forcing shutdown...\n", -1, -1},
        {"two interrupts a second apart give two breaks", piped({}, twoLoops),
            {{"start", 0, SIGINT}, {"one", 300, SIGINT}},
            "start\n" + kReceived + "one\n" + kReceived + "two", 450, 5000},
        {"terminate ends the program", piped({}, loopScript), {{"start", 0, SIGTERM}},
            "start\n\nReceived SIGTERM - exiting\n", -1, -1},
        // The broken word ends; the rest of its line and the next line run.
        {"an interrupt breaks a prompt line and the prompt goes on",
            onTerminal({"-headless"}, loopScript + "\"next\" $\n"), {{"start", 0, SIGINT}},
            kBanner + "start\n" + kReceived + "afternext", 450, 5000},
        {"an interrupt ends a script's wait on an empty pipe", piped({}, pipeWait),
            {{"start", 0, SIGINT}}, "start\n" + kReceived + "after", 450, 5000},
        {"an interrupt ends a prompt line's wait on an empty pipe",
            onTerminal({"-headless"}, pipeWait + "\"next\" $\n"), {{"start", 0, SIGINT}},
            kBanner + "start\n" + kReceived + "afternext", 450, 5000},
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

// A break ends what the running word waits for, whether the word is a colon definition or a
// member called at the top of a script or prompt line: a child program, a read on a FIFO whose
// writer stays silent, and the open of a FIFO that nobody opens from the other end (as text, as
// a picture or as a manifest). The wait ends quietly and the input goes on. Each wait would last
// far beyond the hard limit. An SQL statement that would count for ever, and the colour
// reduction of a large picture saved as GIF, are cancelled the same way.
TEST(Launch, ABreakEndsEveryWaitAndTheInputGoesOn) {
    TempDir dir;
    const std::string lonely = dir.path() + "/lonely";
    const std::string silent = dir.path() + "/silent";
    ASSERT_EQ(mkfifo(lonely.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(silent.c_str(), 0600), 0);
    // The silent FIFO has a writer, this process, that never writes.
    const int writer = open(silent.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string kReceived = "\nReceived interrupt - calling session.Break()\n";
    const std::string child = "sys >xs StringList.new^ >ys \"600\" y:.append^\n";
    const std::string reader = "\"" + silent + "\" TextReader.newFromFile^ >xs\n";
    const std::string sqlite = "\"sqlite\" \":memory:\" DbProvider.new^ drop >xs\n";
    const std::string counting
        = "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c";
    struct Case {
        const char* name;
        std::string setUp, wait;
    };
    const Case kCases[] = {
        {"exec? at the top", child, "\"sleep\" ys> 0 x:.exec?^"},
        {"exec? in a word", child + ": w \"sleep\" ys> 0 x:.exec?^ ;\n", "w"},
        {"readLine at the top", reader, "x:.readLine^"},
        {"readLine in a word", reader + ": w x:.readLine^ ;\n", "w"},
        {"opening a FIFO at the top", "", "\"" + lonely + "\" TextReader.newFromFile^"},
        {"opening a FIFO in a word", ": w \"" + lonely + "\" TextReader.newFromFile^ ;\n", "w"},
        {"loading a picture from a FIFO", "", "\"" + lonely + "\" Image.newFromFile^"},
        {"reading a picture from a silent FIFO", "", "\"" + silent + "\" Mat2c.newFromFile^"},
        {"compiling a manifest from a FIFO", "", "\"" + lonely + "\" compileFromManifest"},
        {"saving a large picture as GIF", "3000 3000 Pixmap.new^ >xs\n",
            "\"" + dir.path() + "/big.gif\" x:.saveGifToFile^"},
        {"an SQL statement", sqlite, "\"" + counting + "\" x:.exec^"},
    };
    for (const Case& c : kCases) {
        for (bool prompt : {false, true}) {
            const std::string text = c.setUp + "\"start\\n\" $ " + c.wait + " \"after\" $\n";
            Launch l = prompt ? onTerminal({"-headless"}, text + "\"next\" $\n") : piped({}, text);
            l.signals = {{"start", 0, SIGINT}};
            l.limitMs = 20000;
            const std::string name = std::string(c.name) + (prompt ? " at the prompt" : "");
            Result r = runProgram(l);
            EXPECT_FALSE(r.timedOut) << name;
            EXPECT_EQ(r.out,
                (prompt ? kBanner : "") + "start\n" + kReceived + "after" + (prompt ? "next" : ""))
                << name;
            EXPECT_EQ(r.err, "") << name;
            EXPECT_EQ(r.status, 0) << name;
        }
    }
    // The picture is written only once encoded, so a reduction the break ended leaves no file.
    EXPECT_FALSE(fs::exists(dir.path() + "/big.gif"));
    close(writer);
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

// A pip's first fault stops its tree and the root's run. A script ends there: the pip's report
// on standard output, the fault's message on standard error, status 1, nothing after it run. At
// the prompt only the line ends. No thread of a pip is left unjoined when the process ends (the
// ThreadSanitizer build runs this case).
TEST(LaunchThreaded, APipsFaultStopsTheScript) {
    TempDir dir;
    const std::string bad = ": bad drop \"boom\" error ;\n";
    const std::string blocked = bad + ": go Pip.newPipParams^ spawn: bad 0 pipe::new pipe> ;\n";
    const std::string busy
        = bad + ": go Pip.newPipParams^ spawn: bad 0 1000000000 range foreach /foreach ;\n";
    const std::string nested = bad + ": mid drop Pip.newPipParams^ spawn: bad ;\n"
        + ": go Pip.newPipParams^ spawn: mid 0 pipe::new pipe> ;\n";
    const std::string then = "\"a\" $\ngo \"after\" $\n\"later\" $\n";
    std::ofstream(dir.path() + "/busy.ovk") << busy + then;
    const std::string report = "Fatal Error: [bad#1] boom\nReturn Stack";
    struct Case {
        const char* name;
        Launch launch;
        // What standard output starts with, and what it ends with.
        std::string outStart, outEnd;
        std::string err;
        int status;
    };
    const Case kCases[] = {
        {"script waiting on a pipe", piped({}, blocked + then), "a" + report, "", "boom\n", 1},
        {"script file in a long loop", onTerminal({dir.path() + "/busy.ovk"}), "a" + report, "",
            "boom\n", 1},
        {"no prompt after a failed script file",
            onTerminal({"-i", dir.path() + "/busy.ovk"}, "1 $\n"), "a" + report, "", "boom\n", 1},
        {"the pip of a pip", piped({}, nested + then), "a" + report, "", "boom\n", 1},
        {"at the prompt the line ends and the prompt goes on",
            onTerminal({"-headless"}, blocked + then), kBanner + "a" + report, "later", "", 0},
    };
    for (const Case& c : kCases) {
        Result r = runProgram(c.launch);
        EXPECT_FALSE(r.timedOut) << c.name;
        EXPECT_TRUE(r.out.starts_with(c.outStart)) << c.name << ": " << r.out;
        EXPECT_TRUE(r.out.ends_with(c.outEnd)) << c.name << ": " << r.out;
        EXPECT_EQ(r.out.find("after"), std::string::npos) << c.name;
        if (c.status != 0) {
            EXPECT_EQ(r.out.find("later"), std::string::npos) << c.name;
        }
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}

// An error that the prompt reports and goes on from ends any other run: a script stops there with
// the error's located text on standard error and status 1, and nothing after it runs, also when
// it arose in a file the script compiles, a project it loads or the user's file of host mode. At
// the prompt the error is shown and the prompt goes on.
TEST(Launch, ReportedErrorsEndAScript) {
    TempDir dir;
    const std::string bad = dir.path() + "/bad.ovk";
    const std::string multi = dir.path() + "/multi.ovk";
    std::ofstream(bad) << ": good 1 ;\n: 42 ;\n\"in file\" $\n";
    std::ofstream(multi) << ": ok 1 ;\n: @ 1\n  \"body ran\" $\n;\n";
    std::ofstream(dir.path() + "/p.ovkp") << R"({"name":"p","version":"1","files":["multi.ovk"]})";
    // The error of line 2 of a piped script, located in it.
    auto atLine2 = [](const std::string& line, int col, const std::string& msg) {
        return "Error compiling; line 2; column " + std::to_string(col) + " :\n> " + line + "\n> "
            + std::string(static_cast<size_t>(col - 1), ' ') + "^\nError: " + msg + "\n";
    };
    auto inFile = [](const std::string& path, const std::string& rest) {
        return "Error compiling file \"" + path + "\"\n" + rest;
    };
    const std::string badAt = "line 2; column 3 :\n> : 42\n>   ^\n"
                              "Error: : expected definition name, got 516\n";
    const std::string multiAt = "line 2; column 3 :\n> : @\n>   ^\n"
                                "Error: validatePlainIdent: invalid identifier character U+0040\n";
    auto script
        = [](const std::string& line) { return "\"a\" $\n" + line + " \"b\" $\n\"c\" $\n"; };
    runModeCases({
        {"a number as the name", piped({}, script(": 42 ;")), "a",
            atLine2(": 42", 3, ": expected definition name, got 516"), 1},
        {"a name with a bad character", piped({}, script(": @ 1 ;")), "a",
            atLine2(": @", 3, "validatePlainIdent: invalid identifier character U+0040"), 1},
        {"a name with a backslash", piped({}, script(": a\\b ;")), "a",
            atLine2(": a\\b", 3, "validatePlainIdent: identifier may not contain \\"), 1},
        {"a method of a type not owned", piped({}, script(": Int#double 2 * ;")), "a",
            atLine2(": Int#double", 3,
                "Int#double: type \"Int\" not owned by this dictionary context (local types "
                "only)"),
            1},
        {"a number as a forget mark", piped({}, script("forget: 42")), "a",
            atLine2("forget: 42", 9, "forget: expected mark name, got 516"), 1},
        {"a forget mark inside a definition", piped({}, script(": f forget: m ;")), "a",
            atLine2(": f forget:", 5, "forget: while already compiling"), 1},
        {"replError", piped({}, script("\"oops\" replError")), "a",
            atLine2("\"oops\" replError", 8, "oops"), 1},
        {"replError without a text", piped({}, script("5 replError")), "a",
            atLine2("5 replError", 3, "replError: expected String message"), 1},
        {"an error inside the code-table prompt", piped({}, script("WarmBoot 1 nosuch")), "a",
            atLine2("WarmBoot 1 nosuch", 12, "unknown word \"nosuch\""), 1},
        {"a script file", onTerminal({bad}), "", inFile(bad, badAt), 1},
        {"a file compiled by the script", piped({}, script("\"" + bad + "\" compileFromFile")), "a",
            inFile(bad, badAt), 1},
        {"a project whose definition spreads over lines",
            piped({}, script("\"" + dir.path() + "/p.ovkp\" loadProject")), "a",
            "loadProject: compileFromFile " + multi + ": " + inFile(multi, multiAt), 1},
        {"the user's file of host mode", onTerminal({"-headless", "-m", bad}, "1 $\n"), "",
            "user load " + bad + ": " + inFile(bad, badAt), 1},
        {"$$ writes to standard error", piped({}, script("\"e\" $$")), "abc", "e", 0},
        {"at the prompt the error is shown and the prompt goes on",
            onTerminal({"-headless"}, ": 42 ; 1 $\n2 $\n"), kBanner + "2",
            "Error compiling; line 1; column 3 :\n> : 42\n>   ^\n"
            "Error: : expected definition name, got 516\n",
            0},
    });
}

// The board layer in the program on a machine that is no board: the level the variable sets,
// the pin-mux list without debug files, a claim refused, and a line that finds no chip.
TEST(Board, WithoutABoardTheControllerClaimsButOpensNoLine) {
    const std::string devDir = "/dev";
    bool haveChip = false;
    for (const auto& e : fs::directory_iterator(devDir))
        haveChip = haveChip || e.path().filename().string().rfind("gpiochip", 0) == 0;
    Launch l = onTerminal({"-headless"},
        "GpioCtrl.piSupport $ hasPi $ \" \" $ GpioCtrl.osPinMap.len $\n"
        "true GpioCtrl.inst.i2s.reserved! true GpioCtrl.inst.gpio18.enabled!\n"
        "true GpioCtrl.inst.gpio17.enabled!\n"
        "GpioCtrl.inst.gpio17.enabled $ GpioCtrl.inst.gpio18.enabled $ GpioCtrl.inst.i2s.reserved "
        "$\n");
    l.env = {{"ORVEK_PI_SUPPORT", "none"}, {"ORVEK_GPIOCHIP", ""}};
    Result r = runProgram(l);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.out.rfind(
            kBanner + "0false 28Fatal Error: [repl] BCM 18 claimed by both gpio18 and i2s\n", 0),
        0)
        << r.out;
    if (!haveChip) {
        EXPECT_NE(r.out.find("Fatal Error: [repl] no /dev/gpiochip* found\n"), std::string::npos)
            << r.out;
    }
    EXPECT_TRUE(r.out.size() >= 14 && r.out.compare(r.out.size() - 14, 14, "falsefalsetrue") == 0)
        << r.out;
}

// The variable names the board, and a chip name that is no single path element is refused.
TEST(Board, TheVariablesChooseTheBoardAndTheChip) {
    Launch l = onTerminal({"-headless"},
        "GpioCtrl.piSupport $ hasPi $\n"
        "true GpioCtrl.inst.gpio17.enabled!\n");
    l.env = {{"ORVEK_PI_SUPPORT", " PI5 "}, {"ORVEK_GPIOCHIP", "../../tmp/x"}};
    Result r = runProgram(l);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(kBanner
                      + "2true"
                        "Fatal Error: [repl] ORVEK_GPIOCHIP=../../tmp/x is not a chip name\n",
                  0),
        0)
        << r.out;
}

// The buses in the program on a machine without them: a file that is no SPI device refuses the
// first setting, the sysfs PWM class is missing, and the I2C node cannot be opened; each fault
// carries its hint, and nothing is left enabled.
TEST(Board, WithoutTheBusesEnablingFaultsWithTheirHints) {
    TempDir dir;
    const std::string spi = dir.path() + "/spidev0.0";
    std::ofstream(spi) << "";
    const std::string i2c = dir.path() + "/i2c-1";
    Launch l = onTerminal({"-headless"},
        "true GpioCtrl.inst.spi0.enabled!\n"
        "GpioCtrl.inst.pwm0 >xs 1000000 x:.raw.periodNs! true x:.enabled!\n"
        "true GpioCtrl.inst.i2c1.enabled!\n"
        "GpioCtrl.inst >xs x:.spi0.enabled $ x:.pwm0.enabled $ x:.i2c1.enabled $\n");
    l.env = {{"ORVEK_PI_SUPPORT", "none"}, {"ORVEK_SPI0", spi}, {"ORVEK_I2C1", i2c},
        {"ORVEK_PWMCHIP", ""}};
    Result r = runProgram(l);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.out.rfind(kBanner + "Fatal Error: [repl] SPI mode: Inappropriate ioctl for device\n", 0),
        0)
        << r.out;
    if (!fs::exists("/sys/class/pwm")) {
        EXPECT_NE(r.out.find("Fatal Error: [repl] PWM: no /sys/class/pwm (open /sys/class/pwm: No "
                             "such file or directory) — add "
                             "dtoverlay=pwm-2chan,pin=12,pin2=13,func=4,func2=4?\n"),
            std::string::npos)
            << r.out;
    }
    EXPECT_NE(r.out.find("Fatal Error: [repl] I2C open " + i2c
                  + ": No such file or directory (dtparam=i2c_arm=on / dtoverlay=i2cN-pi5? i2c "
                    "group?)\n"),
        std::string::npos)
        << r.out;
    EXPECT_TRUE(r.out.size() >= 15 && r.out.compare(r.out.size() - 15, 15, "falsefalsefalse") == 0)
        << r.out;
}

// A board's serial device as a pseudo-terminal pair: the program opens the terminal end that
// ORVEK_UART0 names, as it would the board's UART, while the test plays the device at the far
// end. The terminal end stays open here too, so the far end reads nothing amiss before the
// program opens it.
class SerialDevice {
public:
    SerialDevice() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        path_ = ptsname(master_);
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~SerialDevice() {
        closeMaster();
        if (slave_ >= 0) close(slave_);
    }
    const std::string& path() const { return path_; }
    // Reads what the program sent until the byte has come or ten seconds passed.
    bool awaitByte(char c) {
        for (int spins = 0; spins < 1000 && got_.find(c) == std::string::npos; spins++) {
            pollfd p {master_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char buf[256];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) got_.append(buf, static_cast<size_t>(n));
        }
        return got_.find(c) != std::string::npos;
    }
    void send(const std::string& bytes) const {
        EXPECT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closeMaster() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::string got_;
};

// The program sends "g" when its reader waits and "h" when the device should go away.
TEST(Board, ASerialPortOnAPseudoTerminal) {
    SerialDevice dev;
    ASSERT_FALSE(dev.path().empty());
    Launch l = piped({"-headless"},
        "true GpioCtrl.inst.uart0.enabled! : rd foreach i $ \" \" $ /foreach ;\n"
        "GpioCtrl.inst.uart0 >xs 103 x:.write^ $ 10 r>s $\n"
        "x:.newReader^ >xs 10 x:.untilByte! 5000 x:.timeout! x:peek rd x:.hitDelim $ 10 r>s $\n"
        "100 x:.timeout! x:peek rd x:.timedOut $ 10 r>s $\n"
        "GpioCtrl.inst.uart0 >xs false x:.enabled! true x:.enabled! 104 x:.write^ $ 10 r>s $\n"
        "x:.newReader^ >xs 5000 x:.timeout! x:peek rd x:.ok $ \" \" $ x:.err $ 10 r>s $\n"
        "x:peek rd x:.ok $\n");
    l.env = {{"ORVEK_UART0", dev.path()}};
    std::thread device([&] {
        if (!dev.awaitByte('g')) return;
        dev.send("ab\ncd");
        if (dev.awaitByte('h')) dev.closeMaster();
    });
    Result r = runProgram(l);
    device.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "true\n97 98 10 true\n99 100 true\ntrue\nfalse EOF\ntrue") << r.err;
}

// The claims and the board level refuse before the device is opened; the mini UART's rates
// are judged by the device's name.
TEST(Board, ASerialPortRefusesWhatTheBoardCannotDo) {
    SerialDevice dev;
    TempDir dir;
    const std::string link = dir.sub("dev") + "/ttyS0";
    ASSERT_EQ(symlink(dev.path().c_str(), link.c_str()), 0);
    Launch l = onTerminal({"-headless"},
        "GpioCtrl.inst >xs true x:.uart2.enabled!\n"
        "GpioCtrl.inst >xs true x:.uart0.enabled! true x:.gpio14.enabled!\n"
        "GpioCtrl.inst.uart0 >xs false x:.enabled! 1199 x:.baud! true x:.enabled!\n"
        "GpioCtrl.inst.uart0 >xs 1200 x:.baud! true x:.enabled! x:.enabled $\n");
    l.env = {{"ORVEK_UART0", link}, {"ORVEK_PI_SUPPORT", "none"}};
    Result r = runProgram(l);
    EXPECT_EQ(r.status, 0);
    const std::string faults[] = {"uart2: requires Pi 5 (piSupport=0)",
        "BCM 14 claimed by both gpio14 and uart0",
        "UART " + link
            + ": baud 1199 unsupported on mini UART (use >= 1200; kernel would keep prior rate)"};
    size_t at = 0;
    for (const std::string& f : faults) {
        at = r.out.find("Fatal Error: [repl] " + f + "\n", at);
        EXPECT_NE(at, std::string::npos) << f << "\n" << r.out;
    }
    EXPECT_TRUE(r.out.ends_with("\ntrue")) << r.out;
}

} // namespace
