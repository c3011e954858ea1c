// The menu bar with a real session: Help › Words… lists the words and keeps the prompt, menus
// refuse to send while a line runs, and the About page opened during a line keeps the keys
// after the line ends.
#include "shell_fixture.h"

namespace orvek::tui {
namespace {

using testing::ShellRun;

// Where the Help title sits on the bar.
constexpr int kHelpTitleX = 52;

class MenuShell {
public:
    void key(KeyCode code) { shell.backend().injectEvent(InputEvent::ofKey(KeyEvent::key(code))); }
    void click(int x, int y) {
        MouseEvent m;
        m.button = MouseButton::Left;
        m.x = x;
        m.y = y;
        shell.backend().injectEvent(InputEvent::ofMouse(m));
        m.action = MouseAction::Release;
        shell.backend().injectEvent(InputEvent::ofMouse(m));
    }
    // Opens the menu by a click, closes it, and chooses the entry by keys.
    void choose(int x, int entry) {
        click(x, 0);
        key(KeyCode::Esc);
        key(KeyCode::Enter);
        for (int i = 0; i <= entry; i++)
            key(KeyCode::Down);
        key(KeyCode::Enter);
    }
    bool waitPage(const std::string& name) {
        return ShellRun::waitFor([&] { return page() == name; });
    }
    std::string page() {
        return shell.onScreen<std::string>([&] { return shell.ui().pages().current(); });
    }
    bool promptFocused() {
        return shell.onScreen<bool>(
            [&] { return shell.ui().app().focus() == &shell.ui().prompt(); });
    }
    std::string promptText() {
        return shell.onScreen<std::string>([&] { return shell.ui().prompt().text(); });
    }

    ShellRun shell;
};

TEST(MenuShellThreaded, WordsListsTheWordsAndKeepsThePrompt) {
    MenuShell m;
    m.shell.backend().injectBytes("abc");
    ASSERT_TRUE(ShellRun::waitFor([&] { return m.promptText() == "abc"; }));
    m.choose(kHelpTitleX, 0);
    ASSERT_TRUE(ShellRun::waitFor([&] {
        return !m.shell.ui().busy() && m.shell.response().find("help") != std::string::npos;
    })) << m.shell.response();
    EXPECT_EQ(m.promptText(), "abc");
    EXPECT_EQ(m.shell.history(), "list\n");
}

TEST(MenuShellThreaded, AboutOpenedDuringALineKeepsTheKeysAfterIt) {
    MenuShell m;
    m.shell.line(": spin 0 1000000000 range foreach /foreach ; spin");
    ASSERT_TRUE(ShellRun::waitFor([&] { return m.shell.ui().busy(); }));
    // Words… is refused while the line runs.
    m.choose(kHelpTitleX, 0);
    m.choose(kHelpTitleX, 2);
    ASSERT_TRUE(m.waitPage("about"));
    m.shell.backend().injectBytes("\x02");
    ASSERT_TRUE(ShellRun::waitFor([&] { return !m.shell.ui().busy(); }));
    EXPECT_EQ(m.page(), "about");
    EXPECT_FALSE(m.promptFocused());
    m.shell.backend().injectBytes("9");
    m.key(KeyCode::Esc);
    ASSERT_TRUE(m.waitPage("main"));
    EXPECT_TRUE(m.promptFocused());
    EXPECT_EQ(m.promptText(), "");
    EXPECT_EQ(m.shell.history(), ": spin 0 1000000000 range foreach /foreach ; spin\n");
    EXPECT_EQ(m.shell.run("1 $"), "1\n");
}

} // namespace
} // namespace orvek::tui
