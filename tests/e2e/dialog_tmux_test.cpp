// Dialogs raised from a line typed in the program's shell, in tmux at 120x40: the prompt page
// with its keys, a break and an interrupt signal, and a field dialog answered with typed entries
// and buttons clicked by raw mouse reports.
#include "shell_pane.h"

#include <csignal>
#include <cstdio>

namespace orvek::e2e {
namespace {

constexpr char kAsk[] = ": ask Dialog.newFieldDialogParams^ >xs 0 x:.fields.n! 0.5 x:.fields.f! "
                        "\"hi\" x:.fields.s! false x:.fields.b! xs> Dialog.showFieldDialog^ "
                        "if toJson $ else \"cancelled\" $ then ;";

class DialogShell : public ShellPane {
public:
    // A left click on the first cell of the label's first appearance, as raw SGR bytes.
    bool click(const std::string& label) {
        const std::string screen = t_.capture();
        int row = 1;
        size_t start = 0;
        while (start < screen.size()) {
            size_t end = screen.find('\n', start);
            if (end == std::string::npos) end = screen.size();
            const std::string text = screen.substr(start, end - start);
            if (const size_t at = text.find(label); at != std::string::npos) {
                sendClick(cellsBefore(text, at) + 1, row);
                return true;
            }
            start = end + 1;
            row++;
        }
        return false;
    }

private:
    // Cells before the byte offset: one per code point, the screen here being narrow text.
    static int cellsBefore(const std::string& text, size_t at) {
        int cells = 0;
        for (size_t i = 0; i < at; i++)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) cells++;
        return cells;
    }
    void sendClick(int column, int row) {
        const std::string report = "\x1b[<0;" + std::to_string(column) + ";" + std::to_string(row);
        std::string hex;
        for (char c : report + "M" + report + "m") {
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02x ", static_cast<unsigned char>(c));
            hex += byte;
        }
        t_.tmux("send-keys -t demo -H " + hex);
    }
};

bool hasRow(const std::string& screen, const std::string& text) {
    return screen.find("║" + text + " ") != std::string::npos;
}

TEST(DialogTmux, APromptShowsThreeLinesAndItsKeysAnswer) {
    DialogShell s;
    s.line("\"one\\ntwo\\nthree\\nfour\\nfive\" Dialog.showDefaultPrompt^ $");
    // The typed line holds every line of the text until it is sent, so the page is seen in
    // place of the main page (whose Response pane it hides) before the fourth line is looked
    // for.
    ASSERT_TRUE(s.tmux().waitFor([&] {
        const std::string screen = s.screen();
        return screen.find(" Response ") == std::string::npos
            && screen.find("three") != std::string::npos;
    })) << s.screen();
    EXPECT_NE(s.screen().find(" Prompt "), std::string::npos) << s.screen();
    EXPECT_EQ(s.screen().find("four"), std::string::npos) << s.screen();
    s.keys("Tab");
    s.keys("Tab");
    s.keys("Enter");
    ASSERT_TRUE(s.tmux().waitFor([&] { return hasRow(s.screen(), "1"); })) << s.screen();
    // Esc, a break and an interrupt signal each answer Cancel. After Esc the line goes on; a
    // break ends the line there, which its outcome tells.
    struct Way {
        std::string keys;
        std::string base;
        bool breaks;
    } ways[] = {{"Escape", "100", false}, {"C-b", "200", true}, {"SIGINT", "300", true}};
    const auto breaks = [&] {
        const std::string screen = s.screen();
        int n = 0;
        for (size_t at = screen.find("║(break) "); at != std::string::npos;
             at = screen.find("║(break) ", at + 1))
            n++;
        return n;
    };
    for (const Way& w : ways) {
        const int before = breaks();
        s.line("\"Sure?\" Dialog.showDefaultPrompt^ " + w.base + " + $");
        ASSERT_TRUE(s.tmux().waitForText("Sure?")) << w.keys << "\n" << s.screen();
        if (w.keys == "SIGINT") {
            const pid_t pid = s.tmux().childPid();
            ASSERT_GT(pid, 0);
            ASSERT_EQ(::kill(pid, SIGINT), 0);
        } else {
            s.keys(w.keys);
        }
        ASSERT_TRUE(s.tmux().waitFor([&] {
            return w.breaks ? breaks() > before : hasRow(s.screen(), w.base);
        })) << w.keys
            << "\n"
            << s.screen();
        ASSERT_TRUE(s.waitIdle()) << s.screen();
        EXPECT_EQ(hasRow(s.screen(), w.base), !w.breaks) << w.keys << "\n" << s.screen();
    }
}

TEST(DialogTmux, AFieldDialogTakesEntriesAndButtonsClickedWithTheMouse) {
    DialogShell s;
    s.line(kAsk);
    // Typed before the definition has run, the next line would be dropped as the shell is busy.
    ASSERT_TRUE(s.tmux().waitFor([&] { return hasRow(s.screen(), "(ok)"); })) << s.screen();
    s.line("ask");
    ASSERT_TRUE(s.tmux().waitForText("n: 0")) << s.screen();
    EXPECT_NE(s.screen().find("f: 0.5"), std::string::npos) << s.screen();
    s.keys("BSpace");
    s.type(" 42 ");
    ASSERT_TRUE(s.click("Ok")) << s.screen();
    ASSERT_TRUE(s.tmux().waitForText("{\"n\":42,\"f\":0.5,\"s\":\"hi\",\"b\":false}"))
        << s.screen();
    s.line("ask");
    ASSERT_TRUE(s.tmux().waitForText("n: 0")) << s.screen();
    s.keys("BSpace");
    s.type("3000000000");
    ASSERT_TRUE(s.click("Ok")) << s.screen();
    ASSERT_TRUE(s.tmux().waitForText("n: not an integer")) << s.screen();
    EXPECT_NE(s.screen().find("n: 3000000000"), std::string::npos) << s.screen();
    ASSERT_TRUE(s.click("Cancel")) << s.screen();
    ASSERT_TRUE(s.tmux().waitForText("cancelled")) << s.screen();
}

// Eight Int fields, f1 to f8, whose defaults are their numbers: more than the page shows at
// 120x40, so the form scrolls to keep the focus in sight.
std::string askEight() {
    std::string line = ": ask8 Dialog.newFieldDialogParams^ >xs";
    for (int i = 1; i <= 8; i++)
        line += " " + std::to_string(i) + " x:.fields.f" + std::to_string(i) + "!";
    return line + " xs> Dialog.showFieldDialog^ if toJson $ else \"cancelled\" $ then ;";
}

// After the terminal shrinks and grows again, the form shows as many fields as fit, scrolled
// only as far as the focus on the last field needs: what it showed before the shrink.
TEST(DialogTmux, AFormShowsAsManyFieldsAsFitAfterAShrinkAndAGrow) {
    DialogShell s;
    s.line(askEight());
    // Typed before the definition has run, the next line would be dropped as the shell is busy.
    ASSERT_TRUE(s.tmux().waitFor([&] { return hasRow(s.screen(), "(ok)"); })) << s.screen();
    s.line("ask8");
    ASSERT_TRUE(s.tmux().waitForText("f1: 1")) << s.screen();
    std::vector<std::string> labels;
    for (int i = 1; i <= 8; i++)
        labels.push_back("f" + std::to_string(i) + ": " + std::to_string(i));
    // Shift+Tab from the first field wraps to the last.
    s.keys("BTab");
    ASSERT_TRUE(s.tmux().waitFor([&] {
        const std::vector<std::string> now = s.shown(labels);
        return !now.empty() && now.back() == labels.back();
    })) << s.screen();
    const std::vector<std::string> before = s.shown(labels);
    EXPECT_EQ(before.size(), 7u) << s.screen();
    EXPECT_EQ(s.shrinkAndGrow(labels, 20), before) << s.screen();
    ASSERT_TRUE(s.click("Cancel")) << s.screen();
    EXPECT_TRUE(s.tmux().waitForText("cancelled")) << s.screen();
}

} // namespace
} // namespace orvek::e2e
