// A program in a private tmux server for the end-to-end tests of the terminal interface: one
// session of one pane, whose text and variables are read back, and which keeps the pane open
// after the program ends so that its exit status and the terminal's settings can be read.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace orvek::e2e {

using Clock = std::chrono::steady_clock;

inline std::string runShell(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

inline std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// A program's command; one built for another machine starts through the emulator that runs the
// tests.
inline std::string programCommand(const std::string& bin) {
#ifdef ORVEK_EMULATOR
    return std::string(ORVEK_EMULATOR) + " " + bin;
#else
    return bin;
#endif
}

// One private tmux server with one session; the server goes with the object.
class Tmux {
public:
    // The command runs with TERM set and PIDFILE naming a file it may write its process id
    // into, in a pane of the given size; afterwards the pane shows "EXIT=" and the status, then
    // the terminal's settings. The command line is read by a shell before the pane's shell runs
    // it, so a "$" meant for the pane's shell is written "\\$".
    Tmux(const std::string& term, const std::string& command, int columns = 80, int rows = 24) {
        static std::atomic<int> counter {0};
        socket_ = "orvek-tui-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        pidFile_ = ::testing::TempDir() + socket_ + ".pid";
        const std::string pane = "PIDFILE=" + pidFile_ + "; export PIDFILE; TERM=" + term + " "
            + command + "; echo EXIT=\\$?; stty -a; exec sleep 600";
        tmux("new-session -d -s demo -x " + std::to_string(columns) + " -y " + std::to_string(rows)
            + " \"sh -c '" + pane + "'\"");
    }
    ~Tmux() { tmux("kill-server"); }

    std::string tmux(const std::string& args) const {
        return runShell("tmux -L " + socket_ + " -f /dev/null " + args + " 2>&1");
    }
    std::string capture() const { return tmux("capture-pane -p -J -t demo"); }
    std::string var(const std::string& name) const {
        return trimmed(tmux("display-message -p -t demo '#{" + name + "}'"));
    }
    // Polls until the test holds; false after the deadline.
    bool waitFor(const std::function<bool()>& test, int seconds = 30) const {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            if (test()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return test();
    }
    bool waitForText(const std::string& text, int seconds = 30) const {
        return waitFor([&] { return capture().find(text) != std::string::npos; }, seconds);
    }
    // The program the pane's shell started, while it runs; 0 when none.
    pid_t childPid() const {
        const std::string shell = var("pane_pid");
        pid_t pid = 0;
        std::ifstream("/proc/" + shell + "/task/" + shell + "/children") >> pid;
        return pid;
    }
    pid_t programPid() const {
        pid_t pid = 0;
        std::ifstream(pidFile_) >> pid;
        return pid;
    }

private:
    std::string socket_;
    std::string pidFile_;
};

// The arguments of a send-keys command list that types the text: literal runs, with each
// semicolon sent as its byte by a send-keys of its own in the same list ("\\;" joins them).
// The text is quoted for the shell that runs tmux; it must hold no single quote.
inline std::string typedKeys(const std::string& text) {
    std::string args;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t semi = std::min(text.find(';', start), text.size());
        if (semi > start) args += "-l '" + text.substr(start, semi - start) + "'";
        if (semi == text.size()) break;
        if (semi > start) args += " \\; send-keys -t demo ";
        args += "-H 3b";
        start = semi + 1;
        if (start < text.size()) args += " \\; send-keys -t demo ";
    }
    return args;
}

inline bool hasWord(const std::string& text, const std::string& word) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startOk = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\n';
        const size_t end = at + word.size();
        const bool endOk = end == text.size() || text[end] == ' ' || text[end] == '\n';
        if (startOk && endOk) return true;
    }
    return false;
}

// After the program ended with status 0: no alternate screen, no mouse reports, a cooked
// terminal.
inline void expectTerminalGivenBack(const Tmux& t) {
    ASSERT_TRUE(t.waitForText("EXIT=0")) << t.capture();
    ASSERT_TRUE(t.waitForText("icanon")) << t.capture();
    EXPECT_EQ(t.var("alternate_on"), "0");
    EXPECT_EQ(t.var("mouse_any_flag"), "0");
    EXPECT_EQ(t.var("mouse_sgr_flag"), "0");
    const std::string screen = t.capture();
    EXPECT_TRUE(hasWord(screen, "icanon")) << screen;
    EXPECT_TRUE(hasWord(screen, "echo")) << screen;
}

} // namespace orvek::e2e
