// The widget layer on real terminals: its demo program in tmux under three terminal types,
// driven with keys, a raw mouse report, a bracketed paste and a window resize, and left by
// Ctrl+Q or a terminate signal with the terminal given back whole. Every wait polls the pane
// with a generous deadline.
#include "tmux_pane.h"

#include <csignal>

namespace orvek::e2e {
namespace {

Tmux demo(const std::string& term) {
    return Tmux(term, "TUI_DEMO_PIDFILE=\\$PIDFILE " + programCommand(TUI_DEMO_BIN));
}

class TuiDemo : public ::testing::TestWithParam<const char*> { };

TEST_P(TuiDemo, KeysMousePasteResizeThenCtrlQ) {
    const std::string term = GetParam();
    Tmux t = demo(term);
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
    Tmux t = demo(GetParam());
    ASSERT_TRUE(t.waitForText("ready size 80x24")) << t.capture();
    const pid_t pid = t.programPid();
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
} // namespace orvek::e2e
