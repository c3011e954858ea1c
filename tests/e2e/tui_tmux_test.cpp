// The widget layer on real terminals: its demo program in tmux under three terminal types,
// driven with keys, a raw mouse report, a bracketed paste and a window resize, and left by
// Ctrl+Q or a terminate signal with the terminal given back whole. Every wait polls the pane
// with a generous deadline.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string runShell(const std::string& cmd) {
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

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The demo program's command; one built for another machine starts through the emulator that
// runs the tests.
std::string demoCommand() {
#ifdef ORVEK_EMULATOR
    return std::string(ORVEK_EMULATOR) + " " + TUI_DEMO_BIN;
#else
    return TUI_DEMO_BIN;
#endif
}

// One private tmux server with one session; the server goes with the object.
class Tmux {
public:
    explicit Tmux(const std::string& term) {
        static std::atomic<int> counter {0};
        socket_ = "orvek-tui-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        pidFile_ = ::testing::TempDir() + socket_ + ".pid";
        const std::string pane = "TERM=" + term + " TUI_DEMO_PIDFILE=" + pidFile_ + " "
            + demoCommand() + "; echo EXIT=$?; stty -a; exec sleep 600";
        tmux("new-session -d -s demo -x 80 -y 24 \"sh -c '" + pane + "'\"");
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
    bool waitForText(const std::string& text) const {
        return waitFor([&] { return capture().find(text) != std::string::npos; });
    }
    pid_t demoPid() const {
        pid_t pid = 0;
        std::ifstream(pidFile_) >> pid;
        return pid;
    }

private:
    std::string socket_;
    std::string pidFile_;
};

bool hasWord(const std::string& text, const std::string& word) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startOk = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\n';
        const size_t end = at + word.size();
        const bool endOk = end == text.size() || text[end] == ' ' || text[end] == '\n';
        if (startOk && endOk) return true;
    }
    return false;
}

// After the demo ended: no alternate screen, no mouse reports, a cooked terminal.
void expectTerminalGivenBack(const Tmux& t) {
    ASSERT_TRUE(t.waitForText("EXIT=0")) << t.capture();
    ASSERT_TRUE(t.waitForText("icanon")) << t.capture();
    EXPECT_EQ(t.var("alternate_on"), "0");
    EXPECT_EQ(t.var("mouse_any_flag"), "0");
    EXPECT_EQ(t.var("mouse_sgr_flag"), "0");
    const std::string screen = t.capture();
    EXPECT_TRUE(hasWord(screen, "icanon")) << screen;
    EXPECT_TRUE(hasWord(screen, "echo")) << screen;
}

class TuiDemo : public ::testing::TestWithParam<const char*> { };

TEST_P(TuiDemo, KeysMousePasteResizeThenCtrlQ) {
    const std::string term = GetParam();
    Tmux t(term);
    ASSERT_TRUE(t.waitForText("ready size 80x24")) << t.capture();
    EXPECT_EQ(t.var("mouse_sgr_flag"), "1");
    EXPECT_EQ(t.var("mouse_any_flag"), "1");
    if (term != "linux") {
        EXPECT_EQ(t.var("alternate_on"), "1");
    }
    // Wide text keeps the right border where it belongs.
    const std::string first = t.capture();
    const size_t wide = first.find("║wide: 中文字");
    ASSERT_NE(wide, std::string::npos) << first;
    const std::string wideRow = first.substr(wide, first.find('\n', wide) - wide);
    EXPECT_EQ(wideRow.substr(wideRow.size() - 3), "║") << wideRow;

    t.tmux("send-keys -t demo C-j");
    ASSERT_TRUE(t.waitForText("rows 3 cursor 2,0")) << t.capture();
    // A left click at column 4, row 3 (one-based) of the terminal, as raw SGR bytes.
    t.tmux("send-keys -t demo -H 1b 5b 3c 30 3b 34 3b 33 4d 1b 5b 3c 30 3b 34 3b 33 6d");
    ASSERT_TRUE(t.waitForText("cursor 1,2")) << t.capture();
    t.tmux("set-buffer -b p 'pasted!'");
    t.tmux("paste-buffer -p -b p -t demo");
    ASSERT_TRUE(t.waitForText("sepasted!cond line")) << t.capture();
    t.tmux("send-keys -t demo F2");
    ASSERT_TRUE(t.waitForText("stray behind the screen")) << t.capture();
    t.tmux("resize-window -t demo -x 100 -y 30");
    ASSERT_TRUE(t.waitForText("ready size 100x30")) << t.capture();
    t.tmux("send-keys -t demo C-q");
    expectTerminalGivenBack(t);
}

TEST_P(TuiDemo, TerminateSignalGivesTheTerminalBack) {
    Tmux t(GetParam());
    ASSERT_TRUE(t.waitForText("ready size 80x24")) << t.capture();
    const pid_t pid = t.demoPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    expectTerminalGivenBack(t);
}

INSTANTIATE_TEST_SUITE_P(Terminals, TuiDemo,
    ::testing::Values("tmux-256color", "xterm-256color", "linux"),
    [](const ::testing::TestParamInfo<const char*>& param) {
        std::string name = param.param;
        for (char& c : name)
            if (c == '-') c = '_';
        return name;
    });

} // namespace
