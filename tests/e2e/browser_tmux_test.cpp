// The Load page of the program's shell in tmux at 120x40: a quoted path typed into the path
// field, folders opened by a click, files picked by a click and loaded by a double click or the
// Load button, each load's output in Response, the next Load starting in the folder last loaded
// from, Ctrl+L ignored while a line runs, and a load with keys alone. The mouse is sent as raw
// SGR reports.
#include "shell_pane.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace orvek::e2e {
namespace {

namespace fs = std::filesystem;

// The folder the program starts in: T holds b.ovk, A.OVKM, notes.txt, .hidden.ovk, x[red]y.ovk
// and lib/c.ovk, each language file printing a word of its own.
class LoadTree {
public:
    LoadTree() {
        char tmpl[] = "/tmp/orvek-load-XXXXXX";
        EXPECT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::create_directory(root_ + "/lib");
        write("b.ovk", "\"ran-b-file\" $\n");
        write("A.OVKM", "");
        write("notes.txt", "");
        write(".hidden.ovk", "");
        write("x[red]y.ovk", "\"ran-xy-file\" $\n");
        write("lib/c.ovk", "\"ran-c-file\" $\n");
    }
    ~LoadTree() { fs::remove_all(root_); }
    const std::string& root() const { return root_; }

private:
    void write(const std::string& name, const std::string& text) const {
        FILE* f = std::fopen((root_ + "/" + name).c_str(), "w");
        if (f == nullptr) return;
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    std::string root_;
};

// The one-based cell where a text shows first, or last (every glyph on these rows is one
// column wide, so a column is a count of characters).
struct Cell {
    int x = 0;
    int y = 0;
};

std::optional<Cell> find(const std::string& screen, const std::string& text, bool last) {
    std::optional<Cell> found;
    int y = 1;
    size_t start = 0;
    while (start <= screen.size()) {
        size_t end = screen.find('\n', start);
        if (end == std::string::npos) end = screen.size();
        const std::string row = screen.substr(start, end - start);
        const size_t at = row.find(text);
        if (at != std::string::npos) {
            int x = 1;
            for (size_t i = 0; i < at; i++)
                if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) x++;
            found = Cell {x, y};
            if (!last) return found;
        }
        start = end + 1;
        y++;
    }
    return found;
}

std::string hexOf(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02x ", c);
        out += buf;
    }
    return out;
}

class LoadShell : public ShellPane {
public:
    // Without a desktop unless the environment given names one.
    explicit LoadShell(
        const std::string& dir, const std::string& env = "-u DISPLAY -u WAYLAND_DISPLAY")
        : ShellPane(env, dir) { }
    // Left presses and releases on the cell where the text shows (first or last), in one write.
    void click(const std::string& text, int times = 1, bool last = false) {
        const std::optional<Cell> at = find(screen(), text, last);
        ASSERT_TRUE(at.has_value()) << text << "\n" << screen();
        const std::string xy = std::to_string(at->x) + ";" + std::to_string(at->y);
        std::string report;
        for (int i = 0; i < times; i++)
            report += "\x1b[<0;" + xy + "M\x1b[<0;" + xy + "m";
        t_.tmux("send-keys -t demo -H " + hexOf(report));
    }
    bool pageShown() const { return screen().find(" Load File ") != std::string::npos; }
};

TEST(BrowserTmux, TypedPathClicksDoubleClicksAndTheNextLoad) {
    LoadTree tree;
    LoadShell s(tree.root() + "/lib");
    s.keys("C-l");
    ASSERT_TRUE(s.tmux().waitForText("Path: " + tree.root() + "/lib ")) << s.screen();
    EXPECT_NE(s.screen().find("Load a .ovk, .ovkm, or .ovkp file (by suffix)."), std::string::npos);
    // A quoted path typed in place of the folder's: its folder shows, the file highlighted, and
    // the Load button loads that file.
    s.click("Path: ");
    s.keys("-N 200 BSpace");
    s.tmux().tmux("send-keys -t demo -l '\"" + tree.root() + "/x[red]y.ovk\"'");
    s.keys("Enter");
    ASSERT_TRUE(s.tmux().waitForText("Path: " + tree.root() + " ")) << s.screen();
    const std::string listed = s.screen();
    for (const char* name : {"lib/", "A.OVKM", "b.ovk", "x[red]y.ovk"})
        EXPECT_NE(listed.find(name), std::string::npos) << name << "\n" << listed;
    for (const char* name : {"notes.txt", ".hidden.ovk"})
        EXPECT_EQ(listed.find(name), std::string::npos) << name << "\n" << listed;
    // The load button is the last "Load" on the page, below the title and the intro.
    s.click("Load ", 1, true);
    ASSERT_TRUE(s.tmux().waitForText("ran-xy-file")) << s.screen();
    EXPECT_FALSE(s.pageShown());
    // The next Load starts where the last file came from, not in the working directory.
    s.keys("C-l");
    ASSERT_TRUE(s.tmux().waitForText("Path: " + tree.root() + " ")) << s.screen();
    // A click opens a folder; one on a file only picks it, so the click on ".." after it still
    // lands on the page; a double click loads.
    s.click("lib/");
    ASSERT_TRUE(s.tmux().waitForText("c.ovk")) << s.screen();
    s.click("c.ovk");
    s.click("..");
    ASSERT_TRUE(s.tmux().waitForText("b.ovk")) << s.screen();
    EXPECT_EQ(s.screen().find("ran-c-file"), std::string::npos) << s.screen();
    s.click("lib/");
    ASSERT_TRUE(s.tmux().waitForText("c.ovk")) << s.screen();
    s.click("c.ovk", 2);
    ASSERT_TRUE(s.tmux().waitForText("ran-c-file")) << s.screen();
    EXPECT_FALSE(s.pageShown());
    // Esc leaves the page and the prompt takes typing again.
    s.keys("C-l");
    ASSERT_TRUE(s.tmux().waitForText(" Load File ")) << s.screen();
    s.keys("Escape");
    ASSERT_TRUE(s.tmux().waitFor([&] { return !s.pageShown(); })) << s.screen();
    s.tmux().tmux("send-keys -t demo -l '\"typed-after\" $'");
    s.keys("Enter");
    EXPECT_TRUE(s.tmux().waitForText("typed-after")) << s.screen();
}

TEST(BrowserTmux, CtrlLDoesNothingWhileALineRuns) {
    LoadTree tree;
    LoadShell s(tree.root());
    s.tmux().tmux("send-keys -t demo -l ': spin 0 1000000000 range foreach /foreach ; spin'");
    s.keys("Enter");
    ASSERT_TRUE(s.tmux().waitForText("BUSY")) << s.screen();
    s.keys("C-l");
    s.keys("C-b");
    ASSERT_TRUE(s.tmux().waitFor([&] { return s.screen().find("idle") != std::string::npos; }))
        << s.screen();
    EXPECT_FALSE(s.pageShown()) << s.screen();
    s.keys("C-l");
    EXPECT_TRUE(s.tmux().waitForText(" Load File ")) << s.screen();
}

// No mouse: Tab reaches the file list, the arrows pick a file and Enter loads it, also one whose
// name is not UTF-8 (here Latin-1), which the list shows and the load opens by its bytes.
TEST(BrowserTmux, KeysAloneLoadAFileWhoseNameIsNotUtf8) {
    LoadTree tree;
    std::ofstream(tree.root() + "/caf\xe9.ovk") << "\"ran-latin1-file\" $\n";
    LoadShell s(tree.root());
    s.keys("C-l");
    ASSERT_TRUE(s.tmux().waitForText("x[red]y.ovk")) << s.screen();
    // The files: A.OVKM, b.ovk, the Latin-1 name, x[red]y.ovk.
    s.keys("Tab Down Down Enter");
    ASSERT_TRUE(s.tmux().waitForText("ran-latin1-file")) << s.screen();
    EXPECT_FALSE(s.pageShown()) << s.screen();
    EXPECT_EQ(s.screen().find("invalid UTF-8"), std::string::npos) << s.screen();
    // The prompt has the keys again: the product shows in Response.
    s.line("6 7 * $");
    EXPECT_TRUE(s.tmux().waitForText("42")) << s.screen();
}

// A file name is data: one holding a control byte loads like any other (the list shows the byte
// as U+FFFD).
TEST(BrowserTmux, FilesWhoseNamesHoldControlBytesLoad) {
    LoadTree tree;
    struct Case {
        std::string name;
        std::string keys;
        std::string output;
    } cases[] = {
        // The files: A.OVKM, b.ovk, the two below, x[red]y.ovk.
        {"ctl\x01.ovk", "Tab Down Down Enter", "ran-ctl-file"},
        {"del\x7f.ovk", "Tab Down Down Down Enter", "ran-del-file"},
    };
    for (const Case& c : cases)
        std::ofstream(tree.root() + "/" + c.name) << "\"" << c.output << "\" $\n";
    LoadShell s(tree.root());
    for (const Case& c : cases) {
        s.keys("C-l");
        ASSERT_TRUE(s.tmux().waitForText("x[red]y.ovk")) << s.screen();
        s.keys(c.keys);
        ASSERT_TRUE(s.tmux().waitForText(c.output)) << c.output << "\n" << s.screen();
        EXPECT_FALSE(s.pageShown()) << s.screen();
    }
    EXPECT_EQ(s.screen().find("dangerous character"), std::string::npos) << s.screen();
}

// After the terminal shrinks and grows again, the file list shows as many files as fit,
// scrolled only as far as the highlight on the last file needs: what it showed before.
TEST(BrowserTmux, TheFileListShowsAsManyFilesAsFitAfterAShrinkAndAGrow) {
    LoadTree tree;
    std::vector<std::string> names;
    fs::create_directory(tree.root() + "/many");
    for (int i = 1; i <= 30; i++) {
        names.push_back((i < 10 ? "file-0" : "file-") + std::to_string(i) + ".ovk");
        std::ofstream(tree.root() + "/many/" + names.back()) << "";
    }
    LoadShell s(tree.root() + "/many");
    s.keys("C-l");
    ASSERT_TRUE(s.tmux().waitForText(names.front())) << s.screen();
    s.keys("Tab End");
    ASSERT_TRUE(s.tmux().waitForText(names.back())) << s.screen();
    const std::vector<std::string> before = s.shown(names);
    EXPECT_LT(before.size(), names.size()) << s.screen();
    EXPECT_EQ(s.shrinkAndGrow(names, 20), before) << s.screen();
}

// A fake xclip keeps the clipboard in a file beside itself.
TEST(BrowserTmux, CopyPathAndPasteUseTheClipboard) {
    LoadTree tree;
    const std::string tools = tree.root() + "/tools";
    fs::create_directory(tools);
    {
        std::FILE* f = std::fopen((tools + "/xclip").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(
            "#!/bin/sh\nstore=\"$(dirname \"$0\")/store\"\n"
            "case \"$*\" in\n  *-in*) cat > \"$store\" ;;\n  *-out*) cat \"$store\" ;;\nesac\n",
            f);
        std::fclose(f);
        fs::permissions(tools + "/xclip", fs::perms::owner_all);
    }
    LoadShell s(tree.root(), "-u WAYLAND_DISPLAY DISPLAY=:99 PATH=" + tools + ":/usr/bin:/bin");
    s.keys("C-l");
    ASSERT_TRUE(s.tmux().waitForText(" Load File ")) << s.screen();
    // The button takes the focus from the lists, so what it copies is the folder on show.
    s.click("b.ovk");
    s.click("Copy path");
    ASSERT_TRUE(s.tmux().waitForText("Copied: " + tree.root() + " ")) << s.screen();
    ASSERT_TRUE(s.tmux().waitFor([&] {
        std::ifstream in(tools + "/store");
        std::string text;
        std::getline(in, text);
        return text == tree.root();
    }));
    // Ctrl+V adds the clipboard's text at the end of the field.
    std::ofstream(tools + "/store") << "/lib";
    s.click("Path: ");
    s.keys("C-v");
    s.keys("Enter");
    EXPECT_TRUE(s.tmux().waitForText("Path: " + tree.root() + "/lib ")) << s.screen();
    EXPECT_TRUE(s.tmux().waitForText("c.ovk")) << s.screen();
}

} // namespace
} // namespace orvek::e2e
