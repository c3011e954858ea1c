// The shell's menu bar in tmux at 120x40: menus opened without a visible highlight, the title on
// the face after a choice, the View menu's inert entry, the About page, and Cut, Copy and Paste
// through a fake clipboard tool on PATH.
#include "shell_pane.h"

#include <filesystem>

namespace orvek::e2e {
namespace {

namespace fs = std::filesystem;

// Where each menu's face starts, 0-based.
constexpr int kFileX = 0, kEditX = 12, kViewX = 32, kHelpX = 52;

// The text of the menu's first entry, which shows under the bar while the menu is open.
std::string firstEntry(int x) {
    switch (x) {
    case kFileX:
        return "Load…  ^L";
    case kEditX:
        return "Cut    ^X";
    case kViewX:
        return "Prompt/History";
    default:
        return "Words…";
    }
}

class Shell : public ShellPane {
public:
    explicit Shell(const std::string& env)
        : ShellPane(env) { }
    // A mouse report as the terminal sends it; x and y 0-based.
    void mouse(int code, int x, int y, bool press) {
        type("\x1b[<" + std::to_string(code) + ";" + std::to_string(x + 1) + ";"
            + std::to_string(y + 1) + (press ? "M" : "m"));
    }
    void click(int x, int y) {
        mouse(0, x, y, true);
        mouse(0, x, y, false);
    }
    // Gives the menu the focus: a click opens it, Esc closes it again.
    void focusMenu(int x) {
        click(x, 0);
        ASSERT_TRUE(t_.waitFor([&] { return showsEntry(x); })) << screen();
        escape(x);
    }
    // Esc, then a wait until the menu's list has gone, so that the next key is not read as
    // Alt and a key.
    void escape(int x) {
        keys("Escape");
        ASSERT_TRUE(t_.waitFor([&] { return !showsEntry(x); })) << screen();
    }
    bool showsEntry(int x) const { return row(1, false).find(firstEntry(x)) != std::string::npos; }
    // Opens the focused menu with Enter and chooses its entry by arrows.
    void choose(int x, int entry) {
        focusMenu(x);
        keys("Enter");
        for (int i = 0; i <= entry; i++)
            keys("Down");
        keys("Enter");
    }
    // The pane's row y, with its colours as escape sequences or as plain text.
    std::string row(int y, bool colours) const {
        const std::string text = t_.tmux(std::string("capture-pane -p ") + (colours ? "-e " : "")
            + "-t demo -S " + std::to_string(y) + " -E " + std::to_string(y));
        return text.substr(0, text.find('\n'));
    }
};

// The escape sequences that open a row of the pane, before its first character.
std::string leadingColours(const std::string& row) {
    size_t at = 0;
    while (at < row.size() && row[at] == '\x1b') {
        const size_t end = row.find('m', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return row.substr(0, at);
}

TEST(MenuTmux, HighlightTitleViewAndAbout) {
    Shell s("-u DISPLAY -u WAYLAND_DISPLAY");
    s.line(": boom 1 0 / ; boom");
    ASSERT_TRUE(s.tmux().waitForText("divide by zero")) << s.screen();
    ASSERT_TRUE(s.waitIdle());

    // Opened with Enter, File shows its entries alike; the first Down only shows the highlight.
    s.focusMenu(kFileX);
    s.keys("Enter");
    ASSERT_TRUE(s.tmux().waitFor([&] { return s.row(3, false).starts_with("Quit   ^Q"); }))
        << s.screen();
    EXPECT_TRUE(s.row(1, false).starts_with("Load\u2026  ^L")) << s.screen();
    EXPECT_EQ(leadingColours(s.row(1, true)), leadingColours(s.row(3, true)));
    s.keys("Down");
    ASSERT_TRUE(s.tmux().waitFor([&] {
        return leadingColours(s.row(1, true)) != leadingColours(s.row(3, true));
    })) << s.row(1, true);
    s.escape(kFileX);

    // View › Stdout/Stderr shows the fault reported before; the face shows "View" again.
    s.choose(kViewX, 1);
    ASSERT_TRUE(s.tmux().waitForText(" $, Errors (Stdout) ")) << s.screen();
    ASSERT_TRUE(s.tmux().waitFor([&] {
        const std::string screen = s.screen();
        // The pane follows the end of the report.
        return screen.find("O Stack (tos first):") != std::string::npos
            && screen.find(" Response ") == std::string::npos;
    })) << s.screen();
    EXPECT_EQ(s.row(0, false).substr(kViewX, 4), "View");
    // Its entry is now inert: choosing it leaves the streams shown.
    s.choose(kViewX, 1);
    s.choose(kViewX, 0);
    ASSERT_TRUE(s.tmux().waitForText(" Response ")) << s.screen();
    s.choose(kViewX, 0);
    s.choose(kViewX, 1);
    ASSERT_TRUE(s.tmux().waitForText(" $, Errors (Stdout) ")) << s.screen();
    s.choose(kViewX, 0);
    ASSERT_TRUE(s.tmux().waitForText(" Response ")) << s.screen();

    // Help › About… and back with Esc.
    s.choose(kHelpX, 2);
    ASSERT_TRUE(s.tmux().waitForText("Orvek version: 0.0.10")) << s.screen();
    EXPECT_NE(s.screen().find(" About "), std::string::npos);
    s.keys("Escape");
    ASSERT_TRUE(s.tmux().waitFor([&] {
        return s.screen().find("Orvek version") == std::string::npos;
    })) << s.screen();
    // The prompt has the focus again.
    s.line("7 $");
    ASSERT_TRUE(s.tmux().waitForText("║7")) << s.screen();
    EXPECT_EQ(s.row(0, false).substr(kHelpX, 4), "Help");
}

TEST(MenuTmux, EditCommandsThroughAFakeClipboardTool) {
    const fs::path dir
        = fs::path(::testing::TempDir()) / ("menu-clip-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path store = dir / "store";
    std::ofstream(dir / "xclip") << "#!/bin/sh\n"
                                    "case \"$*\" in\n"
                                    "  *-in*) cat > "
                                 << store.string()
                                 << " ;;\n"
                                    "  *-out*) cat "
                                 << store.string()
                                 << " ;;\n"
                                    "esac\n";
    fs::permissions(dir / "xclip", fs::perms::owner_all);
    Shell s("-u WAYLAND_DISPLAY DISPLAY=:99 PATH=" + dir.string() + ":/usr/bin:/bin");
    EXPECT_NE(s.screen().find("^X cut  ^C copy  ^V paste"), std::string::npos) << s.screen();

    // A selection in the Response pane, dragged with the mouse, copied with Ctrl+C.
    s.line("\"hello world\" $");
    ASSERT_TRUE(s.tmux().waitForText("║hello world")) << s.screen();
    ASSERT_TRUE(s.waitIdle());
    s.mouse(0, 1, 2, true);
    s.mouse(32, 6, 2, true);
    s.mouse(0, 6, 2, false);
    s.keys("C-c");
    auto stored = [&] {
        std::ifstream in(store);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_TRUE(s.tmux().waitFor([&] { return stored() == "hello"; })) << stored();

    // Cut and Paste on the Response pane change nothing; the pane keeps the focus.
    const std::string before = s.screen();
    s.choose(kEditX, 0);
    s.choose(kEditX, 2);
    // The menu's keys above have all been handled once another menu opens and closes.
    s.focusMenu(kFileX);
    EXPECT_EQ(stored(), "hello");
    EXPECT_EQ(
        s.screen().substr(s.screen().find(" Response ")), before.substr(before.find(" Response ")));

    // Paste into the prompt, after a click there.
    s.click(10, 33);
    s.choose(kEditX, 2);
    ASSERT_TRUE(s.tmux().waitForText("║> hello")) << s.screen();
    // Cut from the prompt: all of it selected with the keys, then Edit › Cut.
    s.click(10, 33);
    s.type(" there");
    s.keys("S-Home");
    s.choose(kEditX, 0);
    ASSERT_TRUE(s.tmux().waitFor([&] { return stored() == "hello there"; })) << stored();
    EXPECT_TRUE(s.tmux().waitFor([&] { return s.screen().find("║> hello") == std::string::npos; }))
        << s.screen();
}

} // namespace
} // namespace orvek::e2e
