// The shell without a session: its status legend, the read-only panes' key filter, the prompt's
// keys, the bounded pane buffers and the stream panes' view kept while the user scrolls or
// selects. The test thread stands in for the screen thread (the loop is not running).
#include "tui/app_ui.h"
#include "tui/fake_backend.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvek::tui {
namespace {

// The shell switches every border to double lines for the process; the other widget tests
// draw with the default again.
class StandaloneShell : public ::testing::Test {
protected:
    void SetUp() override { ui->app().draw(); }
    void TearDown() override { useDoubleBordersAlways(false); }

    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(120, 40);
    std::shared_ptr<AppUI> ui = AppUI::create(ApiSession {}, backend);
};

void press(AppUI& ui, KeyEvent k) {
    ui.app().handle(InputEvent::ofKey(k));
}

void type(AppUI& ui, std::string_view text) {
    for (char c : text)
        press(ui, KeyEvent::ch(static_cast<char32_t>(c)));
}

int lineCount(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// The rows a pane shows inside its border as last drawn, without trailing blanks.
std::vector<std::string> shownRows(const FakeBackend& backend, const TextArea& pane) {
    const CellGrid& grid = backend.lastFrame().grid;
    const Rect in = pane.innerRect();
    std::vector<std::string> rows;
    for (int y = in.y; y < in.y + in.h; y++) {
        std::string row;
        for (int x = in.x; x < in.x + in.w; x++)
            row += grid.at(x, y).text;
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    return rows;
}

// A pane scrolled to its end: full from its first row, the newest line on the row above the
// cursor's blank one at the bottom.
void expectAtEnd(const FakeBackend& backend, const TextArea& pane, const std::string& newest,
    const std::string& when) {
    const std::vector<std::string> rows = shownRows(backend, pane);
    ASSERT_GE(rows.size(), 2u) << when;
    EXPECT_EQ(rows[rows.size() - 2], newest) << when;
    EXPECT_EQ(rows.back(), "") << when;
    EXPECT_NE(rows.front(), "") << when;
}

TEST(ShellLegend, BusyAndClipboardChooseTheText) {
    struct Case {
        bool busy;
        bool clipboard;
        std::string want;
    } cases[] = {
        {false, true,
            " idle  |  ^B break  ^Q quit  ^L load  Enter send  ^J newline  ^X cut  ^C copy  ^V "
            "paste "},
        {true, true,
            " [red]BUSY[-]  ^B break  |  ^B break  ^Q quit  ^L load  Enter send  ^J newline  ^X "
            "cut  ^C copy  ^V paste "},
        {false, false,
            " idle  |  ^B break  ^Q quit  ^L load  Enter send  ^J newline  |  clipboard off "
            "\u2014 use terminal paste "},
        {true, false,
            " [red]BUSY[-]  ^B break  |  ^B break  ^Q quit  ^L load  Enter send  ^J newline  |  "
            "clipboard off \u2014 use terminal paste "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shortcutLegend(c.busy, c.clipboard), c.want) << c.busy << c.clipboard;
}

TEST(ShellKeys, ReadOnlyPanesDropEditingKeysAndPassTheRest) {
    struct Case {
        KeyEvent key;
        bool passes;
    } cases[] = {
        {KeyEvent::ch('a'), false},
        {KeyEvent::ch('A', kModShift), false},
        {KeyEvent::key(KeyCode::Backspace), false},
        {KeyEvent::key(KeyCode::Delete), false},
        {KeyEvent::key(KeyCode::Tab), false},
        {KeyEvent::key(KeyCode::Backtab), false},
        {KeyEvent::key(KeyCode::Enter), false},
        {KeyEvent::ctrl('v'), false},
        {KeyEvent::ctrl('x'), false},
        {KeyEvent::ctrl('c'), true},
        {KeyEvent::key(KeyCode::Up), true},
        {KeyEvent::key(KeyCode::PageDown), true},
        {KeyEvent::key(KeyCode::Right, kModShift), true},
        {KeyEvent::ch('a', kModAlt), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readOnlyCapture(c.key).has_value(), c.passes)
            << static_cast<int>(c.key.code) << " " << static_cast<uint32_t>(c.key.rune);
}

TEST_F(StandaloneShell, PromptTakesTextAndNewlinesButNoTabAndNothingWhileBusy) {
    EXPECT_EQ(ui->app().focus(), &ui->prompt());
    type(*ui, "1 2");
    press(*ui, KeyEvent::ctrl('j'));
    type(*ui, "+");
    press(*ui, KeyEvent::key(KeyCode::Enter, kModShift));
    press(*ui, KeyEvent::key(KeyCode::Tab));
    press(*ui, KeyEvent::key(KeyCode::Backtab));
    type(*ui, "$");
    EXPECT_EQ(ui->prompt().text(), "1 2\n+\n$");
    EXPECT_EQ(ui->app().focus(), &ui->prompt());
    // Without an event loop nothing is sent: the prompt keeps its text and the shell stays idle.
    press(*ui, KeyEvent::key(KeyCode::Enter));
    EXPECT_EQ(ui->prompt().text(), "1 2\n+\n$");
    EXPECT_FALSE(ui->busy());
    ui->setBusy(true);
    EXPECT_TRUE(ui->prompt().disabled());
    EXPECT_TRUE(ui->sendButton().disabled());
    EXPECT_TRUE(ui->status().text().starts_with(" [red]BUSY[-]  ^B break  |"));
    type(*ui, "x");
    press(*ui, KeyEvent::ctrl('j'));
    EXPECT_EQ(ui->prompt().text(), "1 2\n+\n$");
    ui->setBusy(false);
    EXPECT_FALSE(ui->prompt().disabled());
    EXPECT_TRUE(ui->status().text().starts_with(" idle  |"));
}

TEST_F(StandaloneShell, HistoryKeepsTwentyFourLinesAndResponseOneHundredSixty) {
    for (int i = 0; i < 20; i++)
        ui->appendHistory("line " + std::to_string(i));
    // A sent text with newlines counts each of its lines.
    ui->appendHistory("a\nb\nc\nd\ne\nf");
    ui->appendHistory("");
    const std::string history = ui->historyWriter()->toString();
    EXPECT_EQ(lineCount(history), 24);
    EXPECT_TRUE(history.starts_with("line 2\n")) << history;
    EXPECT_TRUE(history.ends_with("e\nf\n")) << history;
    EXPECT_EQ(ui->history().text(), history);
    for (int i = 0; i < 200; i++)
        ui->appendResponse(std::to_string(i) + "\n");
    const std::string response = ui->responseWriter()->toString();
    EXPECT_EQ(lineCount(response), 160);
    EXPECT_TRUE(response.starts_with("40\n"));
    EXPECT_EQ(ui->response().text(), response);
}

// Lines that wrap to two rows fill both buffers; short ones then push them out one at a time,
// with a drawing after each as the screen loop makes. The text shrinks by a row each time,
// which left the view's offset from the longer text behind.
TEST_F(StandaloneShell, TheReplPanesStayAtTheirEndWhileWrappedLinesLeaveTheirBuffers) {
    const std::string wide(150, 'w');
    for (int i = 0; i < 160; i++) {
        ui->appendResponse(wide + "\n");
        ui->appendHistory(wide);
    }
    ui->app().draw();
    for (int i = 0; i < 200; i++) {
        const std::string line = "line " + std::to_string(i);
        ui->appendResponse(line + "\n");
        ui->appendHistory(line);
        ui->app().draw();
        expectAtEnd(*backend, ui->response(), line, "response after " + line);
        expectAtEnd(*backend, ui->history(), line, "history after " + line);
        if (HasFailure()) return;
    }
}

TEST_F(StandaloneShell, APaneAtItsEndStaysThereAcrossResizesAndAScrolledOneKeepsItsView) {
    for (int i = 0; i < 100; i++)
        ui->appendResponse("line " + std::to_string(i) + "\n");
    ui->app().draw();
    const Point sizes[] = {{120, 24}, {120, 40}, {60, 22}, {120, 40}};
    for (const Point size : sizes) {
        backend->setSize(size.x, size.y);
        ui->app().draw();
        expectAtEnd(*backend, ui->response(), "line 99",
            std::to_string(size.x) + "x" + std::to_string(size.y));
    }
    ui->response().setOffset(10, 0);
    ui->app().draw();
    backend->setSize(120, 30);
    ui->app().draw();
    EXPECT_EQ(shownRows(*backend, ui->response()).front(), "line 10");
}

TEST_F(StandaloneShell, OutputWhileTheReplShowsAppearsWhenTheStreamsViewOpens) {
    ui->replayStdout("printed\n");
    ui->stderrLog()->writeString("warned\n");
    EXPECT_EQ(ui->stdoutPane().text(), "");
    EXPECT_FALSE(ui->stdoutNeedsBlit());
    ui->setChromeView(1);
    EXPECT_EQ(ui->stdoutPane().text(), "printed\n");
    EXPECT_EQ(ui->stderrPane().text(), "warned\n");
    EXPECT_FALSE(ui->stdoutNeedsBlit());
    ui->stderrLog()->writeString("more\n");
    EXPECT_TRUE(ui->stderrNeedsBlit());
    // Back in the REPL view the panes are refreshed from their buffers.
    ui->appendResponse("r\n");
    ui->setChromeView(0);
    EXPECT_EQ(ui->response().text(), "r\n");
}

TEST_F(StandaloneShell, AScrolledUpStdoutPaneKeepsItsViewAndASelectionBlocksTheBlit) {
    ui->setChromeView(1);
    for (int i = 0; i < 100; i++)
        ui->stdoutLog()->writeLine("out " + std::to_string(i));
    ui->refreshStreamPanes();
    ui->app().draw();
    TextArea& pane = ui->stdoutPane();
    EXPECT_GT(pane.offset().y, 0);
    // At the bottom the pane follows new output.
    ui->stdoutLog()->writeLine("out 100");
    ui->refreshStreamPanes();
    ui->app().draw();
    const int followed = pane.offset().y;
    EXPECT_GT(followed, 0);
    EXPECT_NE(pane.text().find("out 100"), std::string::npos);
    // Scrolled up, the text is replaced and the view stays.
    pane.setOffset(3, 0);
    ui->app().draw();
    ui->stdoutLog()->writeLine("out 101");
    ui->refreshStreamPanes();
    ui->app().draw();
    EXPECT_NE(pane.text().find("out 101"), std::string::npos);
    EXPECT_EQ(pane.offset().y, 3);
    // A selection keeps the text as it was, and the blit waits for the next poll.
    pane.select(0, 5);
    ui->stdoutLog()->writeLine("out 102");
    ui->refreshStreamPanes();
    EXPECT_EQ(pane.text().find("out 102"), std::string::npos);
    EXPECT_TRUE(ui->stdoutNeedsBlit());
    pane.select(0, 0);
    ui->refreshStreamPanes();
    EXPECT_NE(pane.text().find("out 102"), std::string::npos);
    EXPECT_FALSE(ui->stdoutNeedsBlit());
}

} // namespace
} // namespace orvek::tui
