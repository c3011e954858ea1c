// The built program as a process: flags, the plain prompt on standard input, what goes to
// standard output and standard error, and exit statuses.
#include "kernel/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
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
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Result {
    std::string out;
    std::string err;
    int status = -1;
};

// What the program gets as standard input besides the pipe that feeds it.
enum class Stdin { Pipe, Directory, Closed };

// Runs the program with the arguments, feeding the input on standard input. Standard output
// goes to a file instead of being collected when a path is given. The program runs in the
// source tree unless another program file or working directory is given.
Result runProgram(const std::vector<std::string>& args, const std::string& input,
    Stdin stdinKind = Stdin::Pipe, const char* stdoutPath = nullptr,
    const std::string& program = ORVEK_BIN, const std::string& workDir = ORVEK_SOURCE_DIR) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        if (stdinKind == Stdin::Directory) {
            const int dir = open("/", O_RDONLY);
            if (dir > 0) {
                dup2(dir, 0);
                close(dir);
            }
        } else if (stdinKind == Stdin::Pipe) {
            dup2(in[0], 0);
        }
        dup2(stdoutPath ? open(stdoutPath, O_WRONLY) : out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        if (stdinKind == Stdin::Closed) close(0);
        std::vector<char*> argv {const_cast<char*>(program.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (chdir(workDir.c_str()) != 0) _exit(126);
        execv(program.c_str(), argv.data());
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
              "x:.w >ys \"kept\" y:.writeLine^\nbye\n");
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
    Result r = runProgram({"-headless"}, "1 $\n2 $\n", Stdin::Pipe, "/dev/full");
    EXPECT_EQ(r.err, "stdout: flush: write /dev/stdout: No space left on device\n");
    EXPECT_EQ(r.status, 1);
}

TEST(PlainPrompt, ByeEndsBeforeTheNextToken) {
    Result r = runProgram({"-headless"}, "1 $ bye 2 $\n3 $\n");
    EXPECT_EQ(r.out, kBanner + "1");
    EXPECT_EQ(r.status, 0);
}

TEST(PlainPrompt, AnUnreadableStandardInputEndsWithStatus1AndItsError) {
    struct Case {
        Stdin kind;
        std::string err;
    };
    const Case kCases[] = {
        {Stdin::Directory, "stdin: read rune: read /dev/stdin: Is a directory\n"},
        {Stdin::Closed, "stdin: read rune: read /dev/stdin: Bad file descriptor\n"},
    };
    for (const Case& c : kCases) {
        Result r = runProgram({"-headless"}, "", c.kind);
        EXPECT_EQ(r.out, kBanner);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
    }
}

// Values left at the prompt fill the data stack: the token that does not fit faults like
// any other push, and the prompt goes on with the next line.
TEST(PlainPrompt, AFullDataStackIsAFaultAndThePromptGoesOn) {
    std::string line;
    for (int i = 0; i < 1023; i++)
        line += std::to_string(i) + " ";
    Result r
        = runProgram({"-headless"}, line + "\n: f 0 1022 range foreach i /foreach ; f 1\n5 $\n");
    const std::string fault = "Fatal Error: [repl] Stack overflow: dataStack\n";
    const size_t first = r.out.find(fault);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(fault, first + 1), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n5");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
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
    ASSERT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
    const std::string lines = r.out.substr(kBanner.size());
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
    EXPECT_EQ(r.out, kBanner + "[" ORVEK_BIN "][-headless][-][a b]|[-][a b]");
    Result r2 = runProgram({"-headless", "x"}, "sys .params .len $\n");
    EXPECT_EQ(r2.out, kBanner + "2");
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

TEST(InstallTree, WithoutItStartUpWritesTheFirstCoreFilesErrorAndExits1) {
    TempDir dir;
    const std::string program = dir.program("prog");
    Result r = runProgram({"-headless"}, "1 $\n", Stdin::Pipe, nullptr, program, dir.sub("work"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(
        r.err.find("internal/orvek/core/0020-extras/0022-type-coercion.ovk"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("0026-string"), std::string::npos) << r.err;
}

// A program in a directory named bin finds the tree in that directory's parent; the Pi library
// is switched off in this build, so a tree without it starts.
TEST(InstallTree, AProgramInBinFindsTheTreeInItsParent) {
    TempDir dir;
    const std::string program = dir.program("usr/bin");
    fs::copy(fs::path(ORVEK_SOURCE_DIR) / "internal/orvek/core", dir.sub("usr/internal/orvek/core"),
        fs::copy_options::recursive);
    Result r = runProgram(
        {"-headless"}, "( 1 2 ) toJson $\n", Stdin::Pipe, nullptr, program, dir.sub("elsewhere"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kBanner + "[1,2]");
    EXPECT_EQ(r.status, 0);
}

// Start-up compiles the whole library without a word on standard error, and every name the
// documentation files document is found and gets its text.
TEST(InstallTree, EveryDocumentedNameHasItsDocumentation) {
    std::string input;
    int count = 0;
    for (const auto& e :
        fs::directory_iterator(fs::path(ORVEK_SOURCE_DIR) / "internal/orvek/core/1000-doc")) {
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

} // namespace
