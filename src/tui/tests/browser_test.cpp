// The file browser on a folder of its own: what a folder lists and under which filter, typed
// paths, the lists' keys and mouse, the status line's words, and the Load page's glue on a
// shell without a session (nothing is sent, so the tests read what the shell did instead).
#include "tui/app_ui.h"
#include "tui/browser.h"
#include "tui/dir_listing.h"
#include "tui/fake_backend.h"
#include "tui_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace orvek::tui {
namespace {

namespace fs = std::filesystem;
using testing::Screen;

using Names = std::vector<std::string>;

// b.ovk, A.OVKM, notes.txt, .hidden.ovk, x[red]y.ovk and the folders lib and .git.
class BrowseDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvek-browse-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        for (const char* name : {"b.ovk", "A.OVKM", "notes.txt", ".hidden.ovk", "x[red]y.ovk"})
            std::ofstream(dir + "/" + name) << "1 $\n";
        fs::create_directory(dir + "/lib");
        fs::create_directory(dir + "/.git");
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string dir;
};

Names itemsOf(const ListBox& list) {
    Names out;
    for (int i = 0; i < list.itemCount(); i++)
        out.push_back(list.itemText(i));
    return out;
}

// The screen cell where the text begins, cell by cell (the borders are wider than a byte).
Point locate(const Screen& s, const std::string& text) {
    const CellGrid& g = s.backend.lastFrame().grid;
    for (int y = 0; y < g.height(); y++)
        for (int x = 0; x < g.width(); x++) {
            std::string run;
            for (int k = x; k < g.width() && run.size() < text.size(); k++)
                run += g.at(k, y).text;
            if (run.starts_with(text)) return {x, y};
        }
    ADD_FAILURE() << "not on screen: " << text;
    return {-1, -1};
}

TEST_F(BrowseDir, ListDirSplitsSortsAndHides) {
    fs::create_symlink(dir + "/lib", dir + "/zlink");
    fs::create_symlink(dir + "/loop", dir + "/loop");
    std::ofstream(dir + "/\xc3\xa9.ovk") << "";
    std::ofstream(dir + "/\xff.ovk") << "";
    const DirListing l = listDir(dir + "//lib/../.");
    ASSERT_EQ(l.err, nullptr);
    EXPECT_EQ(l.dir, dir);
    EXPECT_EQ(l.folders, Names({"lib"}));
    // Capitals first, bytes past ASCII last, links by their own type.
    EXPECT_EQ(l.files,
        Names({"A.OVKM", "b.ovk", "loop", "notes.txt", "x[red]y.ovk", "zlink", "\xc3\xa9.ovk",
            "\xff.ovk"}));
}

TEST_F(BrowseDir, ListDirErrorsComeWithoutNames) {
    struct Case {
        std::string folder;
        std::string error;
    } cases[] = {
        {dir + "/nope", "open " + dir + "/nope: No such file or directory"},
        {dir + "/b.ovk", "open " + dir + "/b.ovk: Not a directory"},
    };
    for (const Case& c : cases) {
        const DirListing l = listDir(c.folder);
        ASSERT_NE(l.err, nullptr) << c.folder;
        EXPECT_EQ(l.err->text(), c.error);
        EXPECT_TRUE(l.folders.empty() && l.files.empty()) << c.folder;
    }
}

TEST(BrowseFilter, LanguageFilesByExtensionInAnyCase) {
    struct Case {
        const char* name;
        bool listed;
    } cases[] = {
        {"a.ovk", true},
        {"A.OVKM", true},
        {"p.OvKp", true},
        {"a.b.ovk", true},
        {"notes.txt", false},
        {"ovk", false},
        {"a.ovk.bak", false},
        {"a.ovkx", false},
        {"a.", false},
        {"dir.ovk/name", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(showBrowseFile(c.name, true), c.listed) << c.name;
        EXPECT_TRUE(showBrowseFile(c.name, false)) << c.name;
    }
}

TEST_F(BrowseDir, ResolveBrowsePathTrimsUnquotesAndLooksUp) {
    struct Case {
        std::string text;
        std::string folder;
        std::string file;
        std::string error;
    } cases[] = {
        {dir + "/b.ovk", dir, "b.ovk", ""},
        {"\"" + dir + "/b.ovk\"", dir, "b.ovk", ""},
        {"'" + dir + "/lib/'", dir + "/lib", "", ""},
        {" \t\"  " + dir + "/lib/../A.OVKM \"\r\n", dir, "A.OVKM", ""},
        {"b.ovk", dir, "b.ovk", ""},
        {"lib", dir + "/lib", "", ""},
        {"./lib/..", dir, "", ""},
        {"", "", "", "invalid argument"},
        {" \r\n ", "", "", "invalid argument"},
        {"''", "", "", "invalid argument"},
        {"\" \"", "", "", "invalid argument"},
        // Quotes that do not pair up are part of the name.
        {"\"b.ovk'", "", "", "stat " + dir + "/\"b.ovk': No such file or directory"},
        {"\"", "", "", "stat " + dir + "/\": No such file or directory"},
        {dir + "/b.ovk/x", "", "", "stat " + dir + "/b.ovk/x: Not a directory"},
    };
    // Relative paths resolve against the working directory, not the browser's folder.
    const fs::path saved = fs::current_path();
    fs::current_path(dir);
    for (const Case& c : cases) {
        Outcome<BrowseTarget> r = resolveBrowsePath(c.text);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error()->text(), c.error) << c.text;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error()->text();
        EXPECT_EQ(r.value().folder, c.folder) << c.text;
        EXPECT_EQ(r.value().file, c.file) << c.text;
    }
    fs::current_path(saved);
}

// The browser alone on a screen of its own, its callbacks recorded.
class BrowserScreen : public BrowseDir {
protected:
    void SetUp() override {
        BrowseDir::SetUp();
        b = newBrowser(dir, "", "Pick one.", "");
        b->onOpenFile = [this](const std::string& p) { opened.push_back(p); };
        b->onCancel = [this] { cancelled++; };
        screen = std::make_unique<Screen>(120, 36, b->root());
        screen->app.setFocus(b->focusPrimitive());
        screen->app.draw();
    }
    void click(const std::string& text) {
        screen->app.draw();
        const Point p = locate(*screen, text);
        screen->mouse(MouseAction::Press, p.x, p.y);
        screen->mouse(MouseAction::Release, p.x, p.y);
    }
    void typePath(const std::string& text) {
        b->pathField().setText("");
        screen->app.setFocus(&b->pathField());
        screen->type(text);
        screen->key(KeyEvent::key(KeyCode::Enter));
    }

    std::shared_ptr<Browser> b;
    std::unique_ptr<Screen> screen;
    Names opened;
    int cancelled = 0;
};

TEST_F(BrowserScreen, ListsFoldersAndFilteredFilesAsWritten) {
    EXPECT_EQ(b->dir(), dir);
    EXPECT_EQ(b->pathField().text(), dir);
    EXPECT_EQ(itemsOf(b->folders()), Names({"..", "lib/"}));
    EXPECT_EQ(itemsOf(b->files()), Names({"A.OVKM", "b.ovk", "x[red]y.ovk"}));
    EXPECT_EQ(b->files().current(), 0);
    EXPECT_EQ(screen->app.focus(), &b->folders());
    // The page's words and the name that looks like a colour tag, shown as it is.
    for (const char* text :
        {" Load File ", "Pick one.", "Path: ", "Show: ", "Orvek *.ovk *.ovkm *.ovkp", "Copy path",
            " Folders ", " Files ", "x[red]y.ovk", "Load", "Cancel"})
        locate(*screen, text);
    b->filter().choose(screen->app, 1);
    EXPECT_FALSE(b->orvekOnly());
    EXPECT_EQ(itemsOf(b->files()), Names({"A.OVKM", "b.ovk", "notes.txt", "x[red]y.ovk"}));
    b->filter().choose(screen->app, 0);
    EXPECT_TRUE(b->orvekOnly());
    EXPECT_EQ(itemsOf(b->files()), Names({"A.OVKM", "b.ovk", "x[red]y.ovk"}));
}

TEST_F(BrowserScreen, TypedPathsOpenTheirFolderAndHighlightTheFile) {
    fs::create_directory(dir + "/sub[red]");
    struct Case {
        std::string typed;
        std::string dir;
        int file; // the file list's highlight afterwards
        std::string status;
    } cases[] = {
        {"\"" + dir + "/b.ovk\"", dir, 1, ""},
        {"'" + dir + "/x[red]y.ovk'", dir, 2, ""},
        {dir + "/lib", dir + "/lib", -1, ""},
        // A file the filter hides leaves the highlight where the listing put it.
        {dir + "/notes.txt", dir, 0, ""},
        {"", dir, 0, "[red]Error:[-] invalid argument"},
        {dir + "/sub[red]/gone", dir, 0,
            "[red]Error:[-] stat " + dir + "/sub[[red]/gone: No such file or directory"},
    };
    for (const Case& c : cases) {
        typePath(c.typed);
        EXPECT_EQ(b->dir(), c.dir) << c.typed;
        EXPECT_EQ(b->files().current(), c.file) << c.typed;
        EXPECT_EQ(b->status().text(), c.status) << c.typed;
        b->pathField().setText(dir);
        b->commitPathField();
    }
    // Ctrl+V without a clipboard adds nothing, and the key is not typed either.
    typePath("");
    screen->app.setFocus(&b->pathField());
    screen->key(KeyEvent::ctrl('v'));
    EXPECT_EQ(b->pathField().text(), "");
}

TEST_F(BrowserScreen, AClickOpensAFolderAndOnlyADoubleClickOpensAFile) {
    click("lib/");
    EXPECT_EQ(b->dir(), dir + "/lib");
    EXPECT_EQ(itemsOf(b->folders()), Names({".."}));
    click("..");
    EXPECT_EQ(b->dir(), dir);
    click("b.ovk");
    EXPECT_EQ(screen->app.focus(), &b->files());
    EXPECT_EQ(b->files().current(), 1);
    EXPECT_TRUE(opened.empty());
    const Point p = locate(*screen, "x[red]y.ovk");
    screen->mouse(MouseAction::Press, p.x, p.y);
    screen->mouse(MouseAction::Release, p.x, p.y);
    screen->mouse(MouseAction::Press, p.x, p.y);
    EXPECT_EQ(opened, Names({dir + "/x[red]y.ovk"}));
    // Enter on a list activates what it highlights; the load button takes the file list's.
    screen->key(KeyEvent::key(KeyCode::Home));
    screen->key(KeyEvent::key(KeyCode::Enter));
    b->loadButton().press();
    EXPECT_EQ(opened, Names({dir + "/x[red]y.ovk", dir + "/A.OVKM", dir + "/A.OVKM"}));
    screen->app.setFocus(&b->folders());
    screen->keys({KeyEvent::key(KeyCode::Down), KeyEvent::key(KeyCode::Enter)});
    EXPECT_EQ(b->dir(), dir + "/lib");
    b->loadButton().press();
    EXPECT_EQ(b->status().text(), "[yellow]No file selected[-]");
    EXPECT_EQ(opened.size(), 3U);
}

TEST_F(BrowserScreen, TabAndShiftTabGoRoundThePageInReadingOrder) {
    Widget* const ring[] = {&b->pathField(), &b->filter(), &b->copyButton(), &b->folders(),
        &b->files(), &b->loadButton(), &b->cancelButton()};
    const int n = static_cast<int>(std::size(ring));
    const int start = 3; // the folder list has the focus when the page shows
    ASSERT_EQ(screen->app.focus(), ring[start]);
    for (int i = 1; i <= n; i++) {
        screen->key(KeyEvent::key(KeyCode::Tab));
        EXPECT_EQ(screen->app.focus(), ring[(start + i) % n]) << "tab " << i;
    }
    for (int i = 1; i <= n; i++) {
        screen->key(KeyEvent::key(KeyCode::Backtab));
        EXPECT_EQ(screen->app.focus(), ring[(start + n - i) % n]) << "shift+tab " << i;
    }
    // The path field takes no tab into its text, and Enter there still goes to the path.
    screen->app.setFocus(&b->pathField());
    b->pathField().setText(dir + "/lib");
    screen->key(KeyEvent::key(KeyCode::Tab));
    EXPECT_EQ(b->pathField().text(), dir + "/lib");
    EXPECT_EQ(screen->app.focus(), &b->filter());
    // An open filter list closes as the focus moves on.
    screen->key(KeyEvent::key(KeyCode::Enter));
    ASSERT_TRUE(b->filter().isOpen());
    screen->key(KeyEvent::key(KeyCode::Backtab));
    EXPECT_FALSE(b->filter().isOpen());
    EXPECT_EQ(screen->app.overlay(), nullptr);
    EXPECT_EQ(screen->app.focus(), &b->pathField());
    screen->key(KeyEvent::key(KeyCode::Enter));
    EXPECT_EQ(b->dir(), dir + "/lib");
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(cancelled, 0);
}

// Every control is reached and worked from the keyboard: the filter, a folder, a file.
TEST_F(BrowserScreen, EverythingWorksWithoutAMouse) {
    const KeyEvent tab = KeyEvent::key(KeyCode::Tab), backtab = KeyEvent::key(KeyCode::Backtab);
    const KeyEvent down = KeyEvent::key(KeyCode::Down), enter = KeyEvent::key(KeyCode::Enter);
    // Back to the filter, "All files".
    screen->keys({backtab, backtab, enter, down, enter});
    EXPECT_FALSE(b->orvekOnly());
    // On to the folder list, into lib and out again.
    screen->keys({tab, tab, down, enter});
    EXPECT_EQ(b->dir(), dir + "/lib");
    screen->key(enter);
    EXPECT_EQ(b->dir(), dir);
    // The file list: Enter loads the highlighted file; so does the Load button reached by Tab.
    screen->keys({tab, down, down, enter});
    screen->keys({tab, enter});
    EXPECT_EQ(opened, Names({dir + "/notes.txt", dir + "/notes.txt"}));
    screen->keys({tab, enter});
    EXPECT_EQ(cancelled, 1);
}

TEST_F(BrowserScreen, TheWheelStopsAtBothEnds) {
    const Point p = locate(*screen, "b.ovk");
    struct Case {
        MouseAction action;
        int want;
    } cases[] = {
        {MouseAction::WheelUp, 0},
        {MouseAction::WheelDown, 1},
        {MouseAction::WheelDown, 2},
        {MouseAction::WheelDown, 2},
        {MouseAction::WheelUp, 1},
    };
    for (const Case& c : cases) {
        screen->mouse(c.action, p.x, p.y, MouseButton::None);
        EXPECT_EQ(b->files().current(), c.want);
    }
    EXPECT_TRUE(opened.empty());
}

TEST_F(BrowserScreen, CopyPathNamesTheFocusedEntryOrTheFolder) {
    struct Case {
        Widget* focus;
        int folder;
        std::string copied;
    } cases[] = {
        {&b->files(), 0, dir + "/A.OVKM"},
        {&b->folders(), 0, fs::path(dir).parent_path().string()},
        {&b->folders(), 1, dir + "/lib"},
        {&b->copyButton(), 1, dir},
        {&b->pathField(), 1, dir},
    };
    for (const Case& c : cases) {
        b->folders().setCurrent(c.folder);
        screen->app.setFocus(c.focus);
        EXPECT_EQ(b->selectedPath(), c.copied);
        b->copyPath();
        EXPECT_EQ(b->status().text(), "Copied: " + c.copied);
    }
    typePath(dir + "/x[red]y.ovk");
    screen->app.setFocus(&b->files());
    b->copyPath();
    EXPECT_EQ(b->status().text(), "Copied: " + dir + "/x[[red]y.ovk");
}

TEST_F(BrowserScreen, EscCancelsButFirstClosesTheFilterList) {
    screen->app.setFocus(&b->filter());
    screen->key(KeyEvent::key(KeyCode::Enter));
    ASSERT_TRUE(b->filter().isOpen());
    screen->key(KeyEvent::key(KeyCode::Esc));
    EXPECT_FALSE(b->filter().isOpen());
    EXPECT_EQ(screen->app.overlay(), nullptr);
    EXPECT_EQ(cancelled, 0);
    screen->key(KeyEvent::key(KeyCode::Esc));
    EXPECT_EQ(cancelled, 1);
    b->cancelButton().press();
    EXPECT_EQ(cancelled, 2);
}

TEST_F(BrowserScreen, AFolderGoneOrUnreadableLeavesOnlyTheWayUp) {
    fs::create_directory(dir + "/lib/inner");
    fs::create_directory(dir + "/back\\");
    b->reload();
    click("back\\/");
    EXPECT_EQ(b->dir(), dir + "/back\\");
    EXPECT_EQ(b->status().text(), "");
    b->goUp();
    click("lib/");
    fs::remove_all(dir + "/lib");
    b->reload();
    EXPECT_EQ(itemsOf(b->folders()), Names({".."}));
    EXPECT_EQ(b->files().itemCount(), 0);
    EXPECT_EQ(b->status().text(), "[red]Error:[-] open " + dir + "/lib: No such file or directory");
    b->goUp();
    EXPECT_EQ(b->dir(), dir);
    EXPECT_EQ(b->status().text(), "");
}

TEST(BrowserRoot, TheRootHasNoWayUp) {
    std::shared_ptr<Browser> b = newBrowser("/", "", "", "");
    ASSERT_GT(b->folders().itemCount(), 0);
    EXPECT_NE(b->folders().itemText(0), "..");
    b->goUp();
    EXPECT_EQ(b->dir(), "/");
    // A relative start folder is taken from the working directory, and an empty one is it.
    const fs::path saved = fs::current_path();
    fs::current_path("/usr");
    EXPECT_EQ(newBrowser("lib/..", "", "", "")->dir(), "/usr");
    EXPECT_EQ(newBrowser("", "", "", "")->dir(), "/usr");
    fs::current_path(saved);
}

// The shell switches every border to double lines for the process; the other widget tests
// draw with the default again.
class LoadPage : public BrowseDir {
protected:
    void SetUp() override {
        BrowseDir::SetUp();
        saved = fs::current_path();
        fs::current_path(dir);
        ui->app().draw();
    }
    void TearDown() override {
        fs::current_path(saved);
        useDoubleBordersAlways(false);
        BrowseDir::TearDown();
    }
    void press(KeyEvent k) { ui->app().handle(InputEvent::ofKey(k)); }

    fs::path saved;
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(120, 40);
    std::shared_ptr<AppUI> ui = AppUI::create(ApiSession {}, backend);
};

TEST_F(LoadPage, CtrlLShowsAFreshBrowserUnlessALineRuns) {
    ui->setBusy(true);
    press(KeyEvent::ctrl('l'));
    EXPECT_EQ(ui->currentPage(), "main");
    EXPECT_EQ(ui->browser(), nullptr);
    ui->setBusy(false);
    press(KeyEvent::ctrl('l'));
    ASSERT_EQ(ui->currentPage(), "browse");
    Browser* first = ui->browser();
    EXPECT_EQ(first->dir(), dir);
    EXPECT_EQ(ui->app().focus(), &first->folders());
    first->filter().choose(ui->app(), 1);
    first->activateFolder(1, "lib/");
    // Each showing starts afresh.
    press(KeyEvent::ctrl('l'));
    EXPECT_NE(ui->browser(), first);
    EXPECT_EQ(ui->browser()->dir(), dir);
    EXPECT_TRUE(ui->browser()->orvekOnly());
    press(KeyEvent::key(KeyCode::Esc));
    EXPECT_EQ(ui->currentPage(), "main");
    EXPECT_EQ(ui->app().focus(), &ui->prompt());
}

// Ctrl+L, Tab to the file list, a file picked with the arrows, Enter: loaded, back at the prompt.
TEST_F(LoadPage, AFileIsLoadedWithKeysAlone) {
    press(KeyEvent::ctrl('l'));
    for (KeyEvent k :
        {KeyEvent::key(KeyCode::Tab), KeyEvent::key(KeyCode::Down), KeyEvent::key(KeyCode::Enter)})
        press(k);
    EXPECT_EQ(ui->lastChooserPath(), dir + "/b.ovk");
    EXPECT_EQ(ui->currentPage(), "main");
    EXPECT_EQ(ui->app().focus(), &ui->prompt());
}

TEST_F(LoadPage, AChosenFileIsRememberedAndARefusedOneReported) {
    fs::create_directory(dir + "/lib/q`x");
    std::ofstream(dir + "/lib/q`x/t.ovk") << "";
    press(KeyEvent::ctrl('l'));
    ui->browser()->activateFolder(1, "lib/");
    ui->browser()->activateFolder(1, "q`x/");
    ui->browser()->openSelected();
    EXPECT_EQ(ui->currentPage(), "main");
    EXPECT_EQ(ui->responseWriter()->toString(),
        "Error: path contains backtick; cannot wrap in Orvek raw string\n");
    EXPECT_EQ(ui->lastChooserPath(), "");
    // Without an event loop the line is not sent, but the choice is kept.
    press(KeyEvent::ctrl('l'));
    ui->browser()->activateFolder(1, "lib/");
    std::ofstream(dir + "/lib/u.ovk") << "";
    ui->browser()->reload();
    ui->browser()->openSelected();
    EXPECT_EQ(ui->lastChooserPath(), dir + "/lib/u.ovk");
    EXPECT_EQ(ui->currentPage(), "main");
    EXPECT_EQ(ui->app().focus(), &ui->prompt());
    press(KeyEvent::ctrl('l'));
    EXPECT_EQ(ui->browser()->dir(), dir + "/lib");
    // While a line runs a chosen file is not taken and the page stays.
    ui->setBusy(true);
    ui->browser()->openSelected();
    EXPECT_EQ(ui->currentPage(), "browse");
    ui->setBusy(false);
    ui->browser()->onCancel();
    fs::remove_all(dir + "/lib");
    EXPECT_EQ(ui->chooserStartDir(), dir);
}

// A line is read as UTF-8 and may hold no control or invisible character as itself: a path that
// is not UTF-8 or holds one goes as a quoted string of escapes, which gives the word the same
// bytes; every other path keeps the raw string.
TEST(LoadPathScript, APathARawStringCannotCarryGoesAsEscapes) {
    struct Case {
        std::string path;
        std::string script;
        std::string error;
    } cases[] = {
        {"/t/a.ovk", "`/t/a.ovk` compileFromFile", ""},
        {"/t/d\xc3\xa9/\"b\".OVKM", "`/t/d\xc3\xa9/\"b\".OVKM` compileFromManifest", ""},
        {"/t/caf\xe9.ovk", "\"/t/caf\\xe9.ovk\" compileFromFile", ""},
        // The valid characters around the bad byte go as escapes too; quotes are escaped and
        // backslashes made slashes, as for the raw string.
        {"/t/\xc3\xa9\"q\\\xff.ovkp", "\"/t/\\xc3\\xa9\\\"q/\\xff.ovkp\" loadProject", ""},
        {"/t/tab\t\xff.ovk", "\"/t/tab\\x09\\xff.ovk\" compileFromFile", ""},
        {"/t/c\x01.ovk", "\"/t/c\\x01.ovk\" compileFromFile", ""},
        {"/t/d\x7f.ovk", "\"/t/d\\x7f.ovk\" compileFromFile", ""},
        {"/t/cr\r.ovk", "\"/t/cr\\x0d.ovk\" compileFromFile", ""},
        {"/t/z\u200b.ovk", "\"/t/z\\xe2\\x80\\x8b.ovk\" compileFromFile", ""},
        {"/t/q`\xff.ovk", "", "path contains backtick; cannot wrap in Orvek raw string"},
    };
    for (const Case& c : cases) {
        Outcome<std::string> r = loadPathScript(c.path);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok()) << c.path;
            EXPECT_EQ(r.error()->text(), c.error);
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.path;
        EXPECT_EQ(r.value(), c.script) << c.path;
    }
}

} // namespace
} // namespace orvek::tui
