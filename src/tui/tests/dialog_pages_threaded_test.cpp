// The dialog pages in a running shell: a line raises a dialog on the event-loop thread, keys
// and button presses answer it on the screen thread, and the answer shows in Response. Requests
// the pages cannot serve, breaks and interrupts, and the edit target across dialogs.
#include "session/launch_hooks.h"
#include "shell_fixture.h"
#include "tui/dialog.h"

#include <thread>

namespace orvek::tui {
namespace {

using testing::ShellRun;

// A field dialog with one field of each kind, printing the answer or "cancelled".
constexpr char kAsk[] = ": ask Dialog.newFieldDialogParams^ >xs 0 x:.fields.n! 0.5 x:.fields.f! "
                        "\"hi\" x:.fields.s! false x:.fields.b! xs> Dialog.showFieldDialog^ "
                        "if toJson $ else \"cancelled\" $ then ;";

class DialogPagesThreaded : public ::testing::Test {
protected:
    std::string page() {
        return shell.onScreen<std::string>([&] { return shell.ui().dialogs().pageOnShow(); });
    }
    bool waitPage(const std::string& name) {
        return ShellRun::waitFor([&] { return page() == name; });
    }
    // Sends the line, which opens a dialog, and waits for its page.
    void open(const std::string& line, const std::string& name) {
        shell.line(line);
        ASSERT_TRUE(waitPage(name)) << line;
    }
    // Waits until the line has ended and gives what it added to Response.
    std::string outcome(size_t before) {
        EXPECT_TRUE(ShellRun::waitFor(
            [&] { return !shell.ui().busy() && shell.response().size() > before; }));
        return shell.response().substr(before);
    }
    void onScreen(const std::function<void(DialogPages&)>& fn) {
        shell.ui().app().runOnScreen([&] { fn(shell.ui().dialogs()); });
    }
    // The text of the field input at the index.
    std::string entry(int index) {
        return shell.onScreen<std::string>([&] {
            auto* in = dynamic_cast<InputField*>(shell.ui().dialogs().fieldsForm().item(index));
            return in != nullptr ? in->text() : std::string("<no input>");
        });
    }
    void setEntry(int index, const std::string& text) {
        onScreen([&](DialogPages& d) {
            if (auto* in = dynamic_cast<InputField*>(d.fieldsForm().item(index))) in->setText(text);
        });
    }

    ShellRun shell;
};

TEST_F(DialogPagesThreaded, PromptKeysChooseTheAnswer) {
    struct Case {
        std::string keys;
        std::string want;
    } cases[] = {
        {"\t\t\r", "1\n"}, // Tab twice comes back to Ok
        {"\t\r", "0\n"}, {"\x1b", "0\n"},
        // Ctrl+B answers 0 too, and ends the line before its `$`.
        {"\x02", "(break)\n"}, {" ", "1\n"}, // other keys go to the focused button
    };
    for (const Case& c : cases) {
        const size_t before = shell.response().size();
        open("\"Sure?\" Dialog.showDefaultPrompt^ $", "prompt");
        shell.backend().injectBytes(c.keys);
        EXPECT_EQ(outcome(before), c.want) << "keys " << ::testing::PrintToString(c.keys);
        EXPECT_EQ(page(), "main");
    }
}

// Raised directly, so the page gets parameters the word would never send.
TEST_F(DialogPagesThreaded, PromptShowsTitleAndFirstThreeLines) {
    auto params = makeRef<DynamicObject>();
    params->set("title", Value::ofStr("Check [red]me[-]"));
    params->set("bodyText", Value::ofStr("l1\nl2\nl3\nl4\nl5"));
    params->set("defaultButton", Value::ofInt(0));
    UiResponsePtr answer;
    std::thread raiser([&] { answer = UiProtocol::instance().raise(UiCmd::Prompt, params); });
    ASSERT_TRUE(waitPage("prompt"));
    std::string body, title;
    bool focusOk = true;
    onScreen([&](DialogPages& d) {
        body = d.promptBody().text();
        title = d.promptForm().title();
        focusOk = d.promptFocusOk();
    });
    EXPECT_EQ(body, "l1\nl2\nl3");
    EXPECT_EQ(title, " Check [red]me[-] ");
    EXPECT_FALSE(focusOk);
    shell.backend().injectBytes("\r");
    raiser.join();
    EXPECT_EQ(choiceFromResponse(answer.get()), 0);
}

// The Float 0.1 reads 0.10000000149011612, longer than its 14-column entry: while another
// input has the focus the entry shows where the number begins, and with the focus, its cursor
// at the end.
TEST_F(DialogPagesThreaded, AnEntryWithoutTheFocusShowsTheStartOfItsText) {
    shell.run(": tiny Dialog.newFieldDialogParams^ >xs 0 x:.fields.n! 0.1 x:.fields.f! xs> "
              "Dialog.showFieldDialog^ if toJson $ else \"cancelled\" $ then ;");
    open("tiny", "fields");
    ASSERT_EQ(entry(1), "0.10000000149011612");
    // The row that holds the label and what the entry shows after it.
    const auto shown = [&] {
        return shell.onScreen<std::string>([&] {
            shell.ui().app().draw();
            const CellGrid& g = shell.backend().lastFrame().grid;
            for (int y = 0; y < g.height(); y++) {
                const std::string row = g.rowText(y);
                const size_t at = row.find("f: ");
                if (at != std::string::npos) return row.substr(at + 3, 14);
            }
            return std::string("<no entry>");
        });
    };
    EXPECT_EQ(shown(), "0.100000001490");
    shell.backend().injectBytes("\t");
    EXPECT_TRUE(ShellRun::waitFor([&] { return shown() == "0000149011612 "; })) << shown();
    shell.backend().injectBytes("\t");
    EXPECT_TRUE(ShellRun::waitFor([&] { return shown() == "0.100000001490"; })) << shown();
    onScreen([](DialogPages& d) { d.fieldsCancel().press(); });
    EXPECT_TRUE(waitPage("main"));
}

TEST_F(DialogPagesThreaded, FieldEntriesAreReadOrRefusedInOrder) {
    shell.run(kAsk);
    size_t before = shell.response().size();
    open("ask", "fields");
    EXPECT_EQ(entry(0), "0");
    EXPECT_EQ(entry(1), "0.5");
    EXPECT_EQ(entry(2), "hi");
    // Two bad entries: the first is named, and once mended the second.
    setEntry(0, "4 2");
    setEntry(1, "0x10");
    std::string error;
    const auto pressOk = [&] {
        onScreen([&](DialogPages& d) {
            d.fieldsOk().press();
            error = d.fieldsError().text();
        });
    };
    pressOk();
    EXPECT_EQ(error, "n: not an integer");
    EXPECT_EQ(page(), "fields");
    setEntry(0, "3000000000");
    pressOk();
    EXPECT_EQ(error, "n: not an integer");
    setEntry(0, " 42 ");
    pressOk();
    EXPECT_EQ(error, "f: not a float");
    setEntry(1, "1e3");
    setEntry(2, " hi there ");
    // The refusal put the focus on f: two Tabs reach the check box, and the space bar toggles it.
    shell.backend().injectBytes("\t\t ");
    ASSERT_TRUE(ShellRun::waitFor([&] {
        return shell.onScreen<bool>([&] {
            auto* b = dynamic_cast<CheckBox*>(shell.ui().dialogs().fieldsForm().item(3));
            return b != nullptr && b->checked();
        });
    }));
    pressOk();
    EXPECT_EQ(outcome(before), "{\"n\":42,\"f\":1000,\"s\":\" hi there \",\"b\":true}\n");
    // Esc and Cancel answer false; a break answers false too and then ends the word asking,
    // which the line's outcome tells.
    struct Case {
        std::string keys;
        std::string want;
    } cases[] = {{"\x1b", "cancelled\n"}, {"\x02", "(break)\n"}};
    for (const Case& c : cases) {
        before = shell.response().size();
        open("ask", "fields");
        EXPECT_EQ(entry(0), "0") << "the next dialog starts afresh";
        shell.backend().injectBytes(c.keys);
        EXPECT_EQ(outcome(before), c.want);
    }
    before = shell.response().size();
    open("ask", "fields");
    onScreen([](DialogPages& d) { d.fieldsCancel().press(); });
    EXPECT_EQ(outcome(before), "cancelled\n");
}

TEST_F(DialogPagesThreaded, RequestsThePagesCannotServeAreAnsweredWithTheReason) {
    auto noFields = makeRef<DynamicObject>();
    noFields->set("title", Value::ofStr("t"));
    auto badTitle = mintFieldDialogParams();
    badTitle->set("title", Value::ofInt(1));
    struct Case {
        UiCmd cmd;
        Ref<DynamicObject> params;
        std::string want;
    } cases[] = {
        {UiCmd::Fields, noFields, "Dialog.showFieldDialog: missing fields"},
        {UiCmd::Fields, badTitle, "Dialog.showFieldDialog: title must be String"},
        {static_cast<UiCmd>(7), noFields, "unsupported UiCmd 7"},
    };
    for (const Case& c : cases) {
        const UiResponsePtr r = UiProtocol::instance().raise(c.cmd, c.params);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, UiStatus::Error);
        EXPECT_EQ(r->err, c.want);
        EXPECT_EQ(page(), "main");
    }
}

TEST_F(DialogPagesThreaded, AnInterruptAnswersAtOnceAndLeavesThePage) {
    const size_t before = shell.response().size();
    open("\"Sure?\" Dialog.showDefaultPrompt^ $", "prompt");
    interruptLinkedLibraries();
    EXPECT_EQ(outcome(before), "0\n");
    EXPECT_EQ(page(), "main");
    // The shell goes on serving lines and dialogs.
    const size_t next = shell.response().size();
    open("\"Again?\" Dialog.showDefaultPrompt^ $", "prompt");
    shell.backend().injectBytes("\r");
    EXPECT_EQ(outcome(next), "1\n");
}

// The loop serves the quit, and the dialog it raised would keep it waiting.
TEST_F(DialogPagesThreaded, QuitWithADialogOpenEndsTheShell) {
    open("\"Sure?\" Dialog.showDefaultPrompt^ $", "prompt");
    shell.backend().injectBytes("\x11"); // Ctrl+Q
    EXPECT_TRUE(ShellRun::waitFor([&] { return shell.ui().app().stopped(); }));
}

// The first dialog's text input was the edit target; the second's first input is a check box,
// which takes the focus without becoming one. Copying then must not reach the input gone.
TEST_F(DialogPagesThreaded, CopyAfterTheInputsWereReplacedIsSafe) {
    shell.run(
        ": one Dialog.newFieldDialogParams^ >xs \"x\" x:.fields.s! xs> Dialog.showFieldDialog^ "
        "drop drop ;");
    shell.run(
        ": two Dialog.newFieldDialogParams^ >xs true x:.fields.b! xs> Dialog.showFieldDialog^ "
        "$ ;");
    const size_t before = shell.response().size();
    open("one two", "fields");
    onScreen([](DialogPages& d) { d.fieldsOk().press(); });
    ASSERT_TRUE(ShellRun::waitFor([&] {
        return shell.onScreen<bool>([&] {
            return shell.ui().dialogs().pageOnShow() == "fields"
                && dynamic_cast<CheckBox*>(shell.ui().dialogs().fieldsForm().item(0)) != nullptr;
        });
    }));
    shell.backend().injectBytes("\x03\x1b"); // Ctrl+C, then Esc
    EXPECT_EQ(outcome(before), "false\n");
}

} // namespace
} // namespace orvek::tui
