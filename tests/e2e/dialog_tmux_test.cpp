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
    // Esc, a break and an interrupt signal each answer Cancel; the line then goes on.
    struct Way {
        std::string keys;
        std::string base;
    } ways[] = {{"Escape", "100"}, {"C-b", "200"}, {"SIGINT", "300"}};
    for (const Way& w : ways) {
        s.line("\"Sure?\" Dialog.showDefaultPrompt^ " + w.base + " + $");
        ASSERT_TRUE(s.tmux().waitForText("Sure?")) << w.keys << "\n" << s.screen();
        if (w.keys == "SIGINT") {
            const pid_t pid = s.tmux().childPid();
            ASSERT_GT(pid, 0);
            ASSERT_EQ(::kill(pid, SIGINT), 0);
        } else {
            s.keys(w.keys);
        }
        ASSERT_TRUE(s.tmux().waitFor([&] { return hasRow(s.screen(), w.base); })) << w.keys << "\n"
                                                                                  << s.screen();
        ASSERT_TRUE(s.waitIdle()) << s.screen();
    }
}

TEST(DialogTmux, AFieldDialogTakesEntriesAndButtonsClickedWithTheMouse) {
    DialogShell s;
    s.line(kAsk);
    ASSERT_TRUE(s.waitIdle()) << s.screen();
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

} // namespace
} // namespace orvek::e2e
