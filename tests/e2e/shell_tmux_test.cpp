// The program's full-screen shell in tmux at 120x40, without a desktop (so without a system
// clipboard): lines typed at the prompt and their Response, the busy state and its break, the
// prompt's keys, a function key read by language code, and the three ways out (Ctrl+Q, `bye`,
// a terminate signal), each giving the terminal back; and the terminals it refuses.
#include "hidden_object.h"
#include "shell_pane.h"

#include <csignal>

namespace orvek::e2e {
namespace {

class Shell : public ShellPane {
public:
    using ShellPane::ShellPane;
    // Rows of a bordered pane whose whole text is the value.
    int responseRows(const std::string& value) const {
        const std::string screen = t_.capture();
        const std::string bar = "║";
        int n = 0;
        size_t start = 0;
        while (start < screen.size()) {
            size_t end = screen.find('\n', start);
            if (end == std::string::npos) end = screen.size();
            const std::string row = screen.substr(start, end - start);
            start = end + 1;
            if (!row.starts_with(bar)) continue;
            const size_t close = row.find(bar, bar.size());
            std::string inner = row.substr(bar.size(), close - bar.size());
            while (!inner.empty() && inner.back() == ' ')
                inner.pop_back();
            if (inner == value) n++;
        }
        return n;
    }
    bool waitForRows(const std::string& value, int rows) const {
        return t_.waitFor([&] { return responseRows(value) >= rows; });
    }
};

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST(ShellTmux, LinesShowTheirResponseAndHistoryHoldsEachOnce) {
    Shell s;
    EXPECT_NE(s.screen().find("clipboard off \u2014 use terminal paste"), std::string::npos);
    EXPECT_NE(s.screen().find(" Response "), std::string::npos);
    EXPECT_EQ(s.tmux().var("alternate_on"), "1");
    s.line("2 3 + $");
    ASSERT_TRUE(s.waitForRows("5", 1)) << s.screen();
    s.line("foo");
    ASSERT_TRUE(s.tmux().waitForText("Error compiling")) << s.screen();
    s.line("depth $");
    ASSERT_TRUE(s.waitForRows("0", 1)) << s.screen();
    s.line(": boom 1 0 / ; boom");
    ASSERT_TRUE(s.tmux().waitForText("divide by zero")) << s.screen();
    const std::string screen = s.screen();
    EXPECT_NE(screen.find("Fatal Error:"), std::string::npos) << screen;
    EXPECT_EQ(count(screen, "2 3 + $"), 1) << screen;
    EXPECT_EQ(count(screen, "depth $"), 1) << screen;
    EXPECT_EQ(count(screen, ": boom 1 0 / ; boom"), 1) << screen;
}

TEST(ShellTmux, ALongLineIsBusyDropsKeysAndEndsOnABreak) {
    Shell s;
    s.line(": spin 0 1000000000 range foreach /foreach ; spin");
    ASSERT_TRUE(s.tmux().waitForText("BUSY")) << s.screen();
    s.tmux().tmux("send-keys -t demo -l zqzq");
    s.keys("C-b");
    ASSERT_TRUE(s.waitIdle()) << s.screen();
    EXPECT_EQ(s.screen().find("zqzq"), std::string::npos) << s.screen();
    // A break while idle leaves the loop serving.
    s.keys("C-b");
    s.line("1 $");
    ASSERT_TRUE(s.waitForRows("1", 1)) << s.screen();
}

// A line that prints without end keeps only the newest lines of its output, so a break finds
// nothing large to show: the shell is idle again and serves the next line.
TEST(ShellTmux, ALineThatPrintsWithoutEndEndsOnABreak) {
    Shell s;
    s.line(": chatter 0 begin 1 + dup $ nl false until ; chatter");
    ASSERT_TRUE(s.tmux().waitForText("BUSY")) << s.screen();
    s.keys("C-b");
    ASSERT_TRUE(s.tmux().waitForText(" idle ", 60)) << s.screen();
    s.line("\"after\" $");
    ASSERT_TRUE(s.waitForRows("after", 1)) << s.screen();
}

TEST(ShellTmux, NewlineTabAndAFunctionKey) {
    Shell s;
    s.tmux().tmux("send-keys -t demo -l 8");
    s.keys("C-j");
    s.keys("Tab");
    s.tmux().tmux("send-keys -t demo -l '$'");
    ASSERT_TRUE(s.tmux().waitFor([&] {
        const std::string screen = s.screen();
        const size_t first = screen.find("║> 8");
        return first != std::string::npos && screen.find("$", first) != std::string::npos;
    })) << s.screen();
    // Tab put nothing in: the second prompt line is the dollar alone.
    const std::string screen = s.screen();
    EXPECT_NE(screen.find("║  $ ", screen.find("║> 8")), std::string::npos) << screen;
    s.keys("Enter");
    ASSERT_TRUE(s.waitForRows("8", 1)) << s.screen();
    s.keys("F5");
    s.line("EventEscFn.escFn?^ drop $");
    ASSERT_TRUE(s.waitForRows("5", 1)) << s.screen();
}

TEST(ShellTmux, CtrlQByeAndATerminateSignalEndWithStatusZero) {
    {
        Shell s;
        s.keys("C-q");
        expectTerminalGivenBack(s.tmux());
    }
    {
        Shell s;
        s.line("bye");
        expectTerminalGivenBack(s.tmux());
    }
    {
        Shell s;
        pid_t pid = 0;
        ASSERT_TRUE(s.tmux().waitFor([&] { return (pid = s.tmux().childPid()) > 0; }));
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        expectTerminalGivenBack(s.tmux());
    }
}

// A word whose shared object cannot be loaded faults as any word does: the shell shows the fault
// and serves the next line, and its end gives the terminal back. A codec, which never needs the
// object, runs as usual.
TEST(ShellTmux, AWordWhoseSharedObjectCannotBeLoadedFaultsAndTheShellGoesOn) {
    const HiddenObject hidden("libcrypto.so.3");
    const auto [name, value] = hidden.variable();
    Shell s("-u DISPLAY -u WAYLAND_DISPLAY " + name + "=" + value);
    s.line("\"abc\" Hash.sha256 Hash.hash^ $");
    ASSERT_TRUE(s.tmux().waitForText("cannot use the shared object")) << s.screen();
    s.line("2 3 + $");
    ASSERT_TRUE(s.waitForRows("5", 1)) << s.screen();
    s.line("\"00ff10\" Hex.decode^ Base64.encode^ $");
    ASSERT_TRUE(s.waitForRows("AP8Q", 1)) << s.screen();
    s.line("bye");
    expectTerminalGivenBack(s.tmux());
}

// A line that never ends keeps the first Quit waiting; the second ends the program all the same,
// after a short grace for the line, and gives the terminal back.
TEST(ShellTmux, QuitTwiceEndsALineThatSpins) {
    Shell s;
    s.line(": spin begin again ; spin");
    ASSERT_TRUE(s.tmux().waitForText("BUSY")) << s.screen();
    s.keys("C-q");
    s.keys("C-q");
    expectTerminalGivenBack(s.tmux());
}

// The same with a 1 ms ticker filling the event pipe behind each kind of endless line: nothing
// on the way out waits for room in the pipe, so the program ends and gives the terminal back.
TEST(ShellTmux, QuitTwiceEndsEachKindOfLineWhileATickerFillsThePipe) {
    const char* const lines[] = {
        ": spin begin again ; spin",
        ": spam begin \"spam\" $ nl again ; spam",
        "60000 delayMs",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        Shell s;
        s.line(": flood TypedObject.newTypeDef^ >xs \"Flood\" x:.name! xs> ; flood "
               "TypedObject.makeType^ : Flood#tick ; : ms Interval.millisecond swap dt::* ;");
        ASSERT_TRUE(s.waitForRows("(ok)", 1)) << s.screen();
        s.line(std::string("Flood.new^ .tick~ nip EventTicker.new^ >xs 1 ms x:.eventEvery^ xdrop ")
            + line);
        ASSERT_TRUE(s.tmux().waitForText("BUSY")) << s.screen();
        s.keys("C-q");
        s.keys("C-q");
        expectTerminalGivenBack(s.tmux());
    }
}

std::string lastRow(const std::string& screen) {
    const std::string text = trimmed(screen);
    return text.substr(text.rfind('\n') + 1);
}

// Terminals without an alternate screen: the status row stays whole while the shell runs, and
// the shell leaves a blank screen with the cursor at its top, where the next program writes.
TEST(ShellTmux, APlainTerminalKeepsItsStatusRowAndIsLeftClean) {
    for (const char* term : {"vt100", "linux"}) {
        Tmux t(term, "env -u DISPLAY -u WAYLAND_DISPLAY " + programCommand(ORVEK_BIN), 120, 40);
        ASSERT_TRUE(t.waitFor([&] { return lastRow(t.capture()).starts_with(" idle  |"); }, 60))
            << term << "\n"
            << t.capture();
        EXPECT_EQ(t.var("alternate_on"), "0") << term;
        t.tmux(
            "send-keys -t demo " + typedKeys(": spin 0 1000000000 range foreach /foreach ; spin"));
        t.tmux("send-keys -t demo Enter");
        ASSERT_TRUE(t.waitFor([&] { return lastRow(t.capture()).starts_with(" BUSY  ^B break"); }))
            << term << "\n"
            << t.capture();
        t.tmux("send-keys -t demo C-b");
        ASSERT_TRUE(t.waitFor([&] { return lastRow(t.capture()).starts_with(" idle  |"); }))
            << term << "\n"
            << t.capture();
        t.tmux("send-keys -t demo C-q");
        expectTerminalGivenBack(t);
        const std::string screen = t.capture();
        EXPECT_TRUE(screen.starts_with("EXIT=0\n")) << term << "\n" << screen;
        for (const char* left : {"Response", "idle", "\u2551"})
            EXPECT_EQ(screen.find(left), std::string::npos) << term << " " << left << "\n"
                                                            << screen;
    }
}

// A terminal with no description, and one that cannot place the cursor, are refused before the
// screen is taken, with status 1 and the reason.
TEST(ShellTmux, ATerminalThatCannotDrawTheScreenIsRefused) {
    for (const char* term : {"no-such-terminal", "dumb"}) {
        Tmux t(term, "env -u DISPLAY -u WAYLAND_DISPLAY " + programCommand(ORVEK_BIN));
        ASSERT_TRUE(t.waitForText("EXIT=", 60)) << term << "\n" << t.capture();
        const std::string screen = t.capture();
        EXPECT_NE(screen.find("EXIT=1"), std::string::npos) << term << "\n" << screen;
        EXPECT_NE(screen.find("terminal: cannot open the terminal description"), std::string::npos)
            << term << "\n"
            << screen;
    }
}

} // namespace
} // namespace orvek::e2e
