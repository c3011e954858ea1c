// The menu bar of the shell without a session: entry texts, the highlight that shows only after
// the first arrow, the title on the face after every choice, the View menu following the view,
// and the About page. The test thread stands in for the screen thread.
#include "session/launch.h"
#include "tui/app_ui.h"
#include "tui/fake_backend.h"
#include "tui/shell_styles.h"

#include <gtest/gtest.h>

namespace orvek::tui {
namespace {

TEST(MenuItemText, PadsLabelsInCharactersBeforeTheShortcut) {
    auto act = [] {};
    struct Case {
        MenuItem item;
        int width;
        std::string want;
    } cases[] = {
        // The ellipsis is three bytes and one character.
        {{"Load\u2026", "^L", false, act}, 5, "Load\u2026  ^L"},
        {{"Quit", "^Q", false, act}, 5, "Quit   ^Q"},
        {{"Cut", "^X", false, act}, 5, "Cut    ^X"},
        {{"Paste", "^V", false, act}, 5, "Paste  ^V"},
        {{"\u00c9t\u00e9", "^E", false, act}, 5, "\u00c9t\u00e9    ^E"},
        // A label longer than the width is not cut.
        {{"Paste", "^V", false, act}, 2, "Paste  ^V"},
        {{"Words\u2026", "", false, act}, 5, "Words\u2026"},
        {{"Stdout/Stderr", "^S", true, {}}, 5, "Stdout/Stderr"},
        {menuSeparator(), 5, "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(menuItemText(c.item, c.width), c.want) << c.item.label << " " << c.width;
}

TEST(MenuItemText, ColumnIsTheLongestLabelShowingAShortcut) {
    auto act = [] {};
    struct Case {
        std::vector<MenuItem> items;
        int want;
    } cases[] = {
        {{{"Load\u2026", "^L", false, act}, menuSeparator(), {"Quit", "^Q", false, act}}, 5},
        {{{"Break", "^B", false, act}}, 5},
        // Neither inert entries nor those without shortcut count.
        {{{"Words\u2026", "", false, act}, menuSeparator(), {"About\u2026", "", false, act}}, 0},
        {{{"Prompt/History", "^P", true, {}}, {"Cut", "^X", false, act}}, 3},
        {{}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(menuShortcutColumn(c.items), c.want) << c.items.size();
}

// Where each menu's face starts in the bar.
constexpr int kFileX = 0, kEditX = 12, kRunX = 22, kViewX = 32, kHelpX = 52;

class MenuBar : public ::testing::Test {
protected:
    void SetUp() override { ui->app().draw(); }
    void TearDown() override { useDoubleBordersAlways(false); }

    void send(const InputEvent& ev) {
        ui->app().handle(ev);
        ui->app().draw();
    }
    void key(KeyCode code) { send(InputEvent::ofKey(KeyEvent::key(code))); }
    void click(int x, int y) {
        MouseEvent m;
        m.button = MouseButton::Left;
        m.x = x;
        m.y = y;
        send(InputEvent::ofMouse(m));
        m.action = MouseAction::Release;
        send(InputEvent::ofMouse(m));
    }
    // Opens the menu by a click, then closes it with Esc: the menu keeps the focus.
    void focusMenu(int x) {
        click(x, 0);
        key(KeyCode::Esc);
    }
    // Chooses the menu's entry by keys, as a user does from the focused menu.
    void choose(int x, int index) {
        focusMenu(x);
        key(KeyCode::Enter);
        for (int i = 0; i < index + 1; i++)
            key(KeyCode::Down);
        key(KeyCode::Enter);
    }
    const Frame& frame() const { return backend->lastFrame(); }
    std::string row(int y) const { return frame().grid.rowText(y); }
    // The text of n cells of row y from column x.
    std::string cells(int x, int y, int n) const {
        std::string out;
        for (int i = x; i < x + n; i++)
            out += frame().grid.at(i, y).text;
        return out;
    }
    Style styleAt(int x, int y) const { return frame().grid.at(x, y).style; }

    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(120, 40);
    std::shared_ptr<AppUI> ui = AppUI::create(ApiSession {}, backend);
};

TEST_F(MenuBar, FacesShowTheTitlesInTheirSlots) {
    const std::string bar = row(0);
    EXPECT_EQ(bar.find("File"), static_cast<size_t>(kFileX)) << bar;
    EXPECT_EQ(bar.find("Edit"), static_cast<size_t>(kEditX)) << bar;
    EXPECT_EQ(bar.find("Run"), static_cast<size_t>(kRunX)) << bar;
    EXPECT_EQ(bar.find("View"), static_cast<size_t>(kViewX)) << bar;
    EXPECT_EQ(bar.find("Help"), static_cast<size_t>(kHelpX)) << bar;
    EXPECT_EQ(styleAt(119, 0), kMenuStyle);
}

TEST_F(MenuBar, OpeningShowsNoHighlightUntilTheFirstArrow) {
    focusMenu(kFileX);
    EXPECT_FALSE(ui->app().overlay());
    // Each way of opening: Enter, the Down arrow (which only opens), a click.
    struct Case {
        const char* how;
        std::function<void()> open;
    } cases[] = {
        {"enter", [&] { key(KeyCode::Enter); }},
        {"down", [&] { key(KeyCode::Down); }},
        {"click", [&] { click(kFileX, 0); }},
    };
    for (const Case& c : cases) {
        c.open();
        ASSERT_NE(ui->app().overlay(), nullptr) << c.how;
        EXPECT_EQ(cells(0, 1, 9), "Load\u2026  ^L") << c.how;
        EXPECT_EQ(cells(0, 3, 9), "Quit   ^Q") << c.how;
        EXPECT_EQ(styleAt(0, 1), kMenuStyle) << c.how;
        key(KeyCode::Down);
        EXPECT_EQ(styleAt(0, 1), kMenuFocusStyle) << c.how;
        key(KeyCode::Down);
        EXPECT_EQ(styleAt(0, 1), kMenuStyle) << c.how;
        EXPECT_EQ(styleAt(0, 2), kMenuFocusStyle) << c.how;
        key(KeyCode::Esc);
        EXPECT_EQ(ui->app().overlay(), nullptr) << c.how;
    }
    // Closed and opened again, the menu is pending anew.
    key(KeyCode::Enter);
    EXPECT_EQ(styleAt(0, 2), kMenuStyle);
    EXPECT_EQ(styleAt(0, 1), kMenuStyle);
}

// A terminal may hand over several keys in one read, which the screen handles before it draws
// again: the arrows move the highlight as they do with a drawing between each two keys, and
// the menu is pending only when it opens.
TEST_F(MenuBar, KeysReadTogetherMoveTheHighlightAsKeysReadOneByOne) {
    for (const bool drawnBetween : {true, false}) {
        focusMenu(kHelpX);
        for (KeyCode k : {KeyCode::Enter, KeyCode::Down, KeyCode::Down, KeyCode::Down}) {
            ui->app().handle(InputEvent::ofKey(KeyEvent::key(k)));
            if (drawnBetween) ui->app().draw();
        }
        ui->app().draw();
        EXPECT_EQ(styleAt(kHelpX, 3), kMenuFocusStyle) << drawnBetween;
        EXPECT_EQ(styleAt(kHelpX, 2), kMenuStyle) << drawnBetween;
        key(KeyCode::Esc);
    }
}

TEST_F(MenuBar, TheSeparatorOnlyClosesAndEveryChoiceShowsTheTitleAgain) {
    choose(kFileX, 1);
    EXPECT_EQ(ui->app().overlay(), nullptr);
    EXPECT_EQ(cells(kFileX, 0, 4), "File");
    EXPECT_FALSE(ui->app().stopped());
    // Copy without a selection.
    choose(kEditX, 1);
    EXPECT_EQ(cells(kEditX, 0, 4), "Edit");
}

// A line's end hands the focus to the prompt, perhaps while a menu is open: the list closes,
// and the keys reach the prompt, not a list left on the screen.
TEST_F(MenuBar, AMenuLosingTheFocusCloses) {
    focusMenu(kFileX);
    key(KeyCode::Enter);
    ASSERT_EQ(cells(0, 1, 5), "Load\u2026");
    ui->app().setFocus(&ui->prompt());
    ui->app().draw();
    EXPECT_EQ(cells(0, 1, 1), "\u2554");
    send(InputEvent::ofKey(KeyEvent::ch('7')));
    EXPECT_EQ(ui->prompt().text(), "7");
    // A press anywhere after it is not taken by the closed list.
    click(5, 2);
    EXPECT_EQ(ui->app().focus(), &ui->response());
    // Opened again, it shows no highlight.
    focusMenu(kFileX);
    key(KeyCode::Enter);
    EXPECT_EQ(styleAt(0, 1), kMenuStyle);
}

// Every entry that shows no page hands the keys back to the prompt, chosen with keys or with a
// click: typed text lands there, and the next Enter is the prompt's, not the menu's.
TEST_F(MenuBar, EveryChoiceGivesTheKeysBackToThePrompt) {
    struct Entry {
        const char* name;
        int x;
        int index;
    } entries[] = {
        {"separator", kFileX, 1},
        {"Quit", kFileX, 2},
        {"Cut", kEditX, 0},
        {"Copy", kEditX, 1},
        {"Paste", kEditX, 2},
        {"Break", kRunX, 0},
        {"Stdout/Stderr", kViewX, 1},
        {"Stdout/Stderr (now inert)", kViewX, 1},
        {"Prompt/History", kViewX, 0},
        {"Words", kHelpX, 0},
        {"separator", kHelpX, 1},
    };
    struct Way {
        const char* name;
        std::function<void(int x, int index)> choose;
    } ways[] = {
        {"keys", [&](int x, int index) { choose(x, index); }},
        {"click",
            [&](int x, int index) {
                click(x, 0);
                click(x, 1 + index);
            }},
    };
    for (const Way& way : ways) {
        for (const Entry& e : entries) {
            ui->prompt().setText("", false);
            way.choose(e.x, e.index);
            EXPECT_EQ(ui->app().overlay(), nullptr) << way.name << " " << e.name;
            EXPECT_EQ(ui->app().focus(), &ui->prompt()) << way.name << " " << e.name;
            send(InputEvent::ofKey(KeyEvent::ch('z')));
            key(KeyCode::Enter);
            EXPECT_EQ(ui->prompt().text(), "z") << way.name << " " << e.name;
            EXPECT_EQ(ui->app().overlay(), nullptr) << way.name << " " << e.name;
        }
    }
    // The Edit entries give the focus back to the text widget they act on, a pane as well,
    // also when they end at once.
    ui->app().setFocus(&ui->response());
    for (int index : {0, 1, 2}) {
        choose(kEditX, index);
        EXPECT_EQ(ui->app().focus(), &ui->response()) << index;
    }
}

// A menu focused by a click and closed is left with Esc, Tab or Shift+Tab; an open one closes
// first on Esc and keeps the focus.
TEST_F(MenuBar, EscTabAndShiftTabLeaveAClosedMenu) {
    for (KeyCode leave : {KeyCode::Esc, KeyCode::Tab, KeyCode::Backtab}) {
        focusMenu(kRunX);
        ASSERT_NE(ui->app().focus(), &ui->prompt());
        key(leave);
        EXPECT_EQ(ui->app().focus(), &ui->prompt()) << static_cast<int>(leave);
        send(InputEvent::ofKey(KeyEvent::ch('q')));
        EXPECT_EQ(ui->prompt().text(), "q");
        ui->prompt().setText("", false);
    }
    // Tab while the list is open closes it too.
    click(kRunX, 0);
    ASSERT_NE(ui->app().overlay(), nullptr);
    key(KeyCode::Tab);
    EXPECT_EQ(ui->app().overlay(), nullptr);
    EXPECT_EQ(ui->app().focus(), &ui->prompt());
}

TEST_F(MenuBar, TheViewShownIsTheInertEntry) {
    focusMenu(kViewX);
    key(KeyCode::Enter);
    EXPECT_EQ(cells(kViewX, 1, 14), "Prompt/History");
    EXPECT_EQ(cells(kViewX, 2, 13), "Stdout/Stderr");
    key(KeyCode::Esc);
    struct Step {
        int entry;
        int view;
    } steps[] = {{0, 0}, {1, 1}, {1, 1}, {0, 0}, {1, 1}};
    for (const Step& s : steps) {
        choose(kViewX, s.entry);
        EXPECT_EQ(ui->chromeView(), s.view) << s.entry;
        EXPECT_EQ(cells(kViewX, 0, 4), "View") << s.entry;
        EXPECT_EQ(ui->viewMenu().optionCount(), 2);
        EXPECT_EQ(ui->viewMenu().currentOption(), -1);
    }
    // A switch from elsewhere rebuilds the menu too: the entry for the repl works again.
    ui->setChromeView(0);
    choose(kViewX, 1);
    EXPECT_EQ(ui->chromeView(), 1);
}

TEST_F(MenuBar, AboutShowsTheVersionAndEscOrEnterReturns) {
    for (KeyCode leave : {KeyCode::Esc, KeyCode::Enter}) {
        choose(kHelpX, 2);
        EXPECT_EQ(ui->pages().current(), "about");
        EXPECT_EQ(row(0).find("File"), std::string::npos);
        std::string screen;
        for (int y = 0; y < 40; y++)
            screen += row(y) + "\n";
        EXPECT_NE(screen.find("Orvek version: " + std::string(kVersion)), std::string::npos)
            << screen;
        EXPECT_NE(screen.find(" About "), std::string::npos) << screen;
        key(leave);
        EXPECT_EQ(ui->pages().current(), "main");
        EXPECT_EQ(ui->app().focus(), &ui->prompt());
    }
}

TEST_F(MenuBar, AboutNeverCoversAPageWaitingForAnAnswer) {
    for (const char* page : {"prompt", "fields", "browse"}) {
        ui->pages().addPage(page, std::make_shared<TextView>(), false);
        ui->pages().switchTo(page);
        ui->showAbout();
        EXPECT_EQ(ui->pages().current(), page);
    }
}

// File › Load… and Ctrl+L open the browser only over the main page.
TEST_F(MenuBar, TheLoadPageNeverCoversADialogOrAbout) {
    for (const char* page : {"prompt", "fields", "about"}) {
        ui->pages().switchTo(page);
        ui->showBrowseLoad();
        EXPECT_EQ(ui->pages().current(), page);
    }
    ui->pages().switchTo("main");
    ui->showBrowseLoad();
    EXPECT_EQ(ui->pages().current(), "browse");
}

// Menus longer or wider than a small screen are cut at its edges; choosing still works.
TEST_F(MenuBar, MenusOnScreensSmallerThanThem) {
    for (auto [w, h] : {std::pair {120, 2}, {60, 3}, {8, 2}, {3, 1}}) {
        backend->setSize(w, h);
        ui->app().draw();
        for (int x : {kFileX, kViewX, kHelpX}) {
            if (x >= w) continue;
            focusMenu(x);
            ASSERT_EQ(ui->app().focus()->rect().x, x) << w << "x" << h;
            key(KeyCode::Enter);
            key(KeyCode::Down);
            key(KeyCode::Esc);
        }
        EXPECT_EQ(ui->pages().current(), "main") << w << "x" << h;
    }
    choose(kFileX, 1);
    EXPECT_FALSE(ui->app().stopped());
}

} // namespace
} // namespace orvek::tui
