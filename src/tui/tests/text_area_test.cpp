// The text area on the fake backend: wrapping and the cursor over wide, combining and joined
// text, selection by keys and by dragging, cut and paste, and scroll offsets across replacement.
#include "tui/tests/tui_test_support.h"
#include "tui/text_area.h"

#include <gtest/gtest.h>

namespace orvek::tui {
namespace {

using testing::Screen;

// Three emoji joined by U+200D form a single cluster whose width is the sum of its parts, 6 cells,
// so wrapping, deleting and cursor steps treat it as one unit.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // 2+0+2+0+2 cells
// A letter and a combining accent: two code points and three bytes, but one cluster of one cell.
const std::string kEAcute = "e\u0301";

// Lays the text out again instead of asking the area for its rows. Word wrap is fixed on here, so
// the result matches the area only while its own word wrap is on.
std::vector<std::string> rowsOf(const TextArea& a) {
    std::vector<std::string> out;
    for (const VisualLine& l : layoutLines(a.text(), a.innerRect().w, a.wrap(), true))
        out.push_back(a.text().substr(l.begin, l.end - l.begin));
    return out;
}

TEST(TextArea, WrapAndCursorOverWideCombiningAndJoinedText) {
    struct Case {
        const char* name;
        int width;
        std::string text;
        std::vector<std::string> rows;
        Point cursorAtEnd; // column, row
        std::string firstRowShown;
    };
    // In the first case "abc" fills 3 of 4 cells and 中 needs 2, so it moves down and row 0 is
    // padded with a blank. The 6-cell family keeps a row to itself in a 4-cell area although it
    // does not fit, and the cursor after it is reported at the start of row 2.
    const Case kCases[] = {
        {"wide character moves to the next row", 4, "abc中def", {"abc", "中de", "f"}, {1, 2},
            "abc "},
        {"combining marks stay with their letter", 3, kEAcute + kEAcute + kEAcute + kEAcute,
            {kEAcute + kEAcute + kEAcute, kEAcute}, {1, 1}, kEAcute + kEAcute + kEAcute},
        {"a joined sequence is one cluster of its parts' widths", 7, "a" + kFamily + "b",
            {"a" + kFamily, "b"}, {1, 1}, "a" + kFamily},
        {"a joined sequence never splits", 4, "ab" + kFamily, {"ab", kFamily}, {0, 2}, "ab  "},
        {"words wrap after blanks", 8, "hello world foo", {"hello ", "world ", "foo"}, {3, 2},
            "hello   "},
        {"a cursor after a full row stands on the next", 4, "abcd", {"abcd"}, {0, 1}, "abcd"},
        {"newlines end rows", 10, "a\n\nb", {"a", "", "b"}, {1, 2}, "a         "},
    };
    for (const Case& tc : kCases) {
        auto area = std::make_shared<TextArea>();
        Screen s(tc.width, 4, area);
        area->setText(tc.text, true);
        // Four rows hold each layout and its cursor, so following the cursor leaves the offset at
        // 0 and row(0) is the first row of the text.
        s.app.draw();
        EXPECT_EQ(rowsOf(*area), tc.rows) << tc.name;
        EXPECT_EQ(area->cursorRowCol(), tc.cursorAtEnd) << tc.name;
        EXPECT_EQ(s.row(0), tc.firstRowShown) << tc.name;
    }
}

TEST(TextArea, KeysMoveAndDeleteWholeClusters) {
    auto area = std::make_shared<TextArea>();
    Screen s(20, 3, area);
    s.app.setFocus(area.get());
    area->setText("x" + kEAcute + "中" + kFamily, true);
    s.key(KeyEvent::key(KeyCode::Backspace));
    EXPECT_EQ(area->text(), "x" + kEAcute + "中");
    // Left steps over the three bytes of 中 at once, and Backspace then takes the letter together
    // with its accent.
    s.keys({KeyEvent::key(KeyCode::Left), KeyEvent::key(KeyCode::Backspace)});
    EXPECT_EQ(area->text(), "x中");
    EXPECT_EQ(area->cursorRowCol(), (Point {1, 0}));
    s.key(KeyEvent::key(KeyCode::Delete));
    EXPECT_EQ(area->text(), "x");
    // The drawn cursor is where the layer counts it.
    s.type("ab");
    EXPECT_EQ(s.backend.lastFrame().cursor, (Point {3, 0}));
}

TEST(TextArea, SelectionByKeysAndDragCutAndPaste) {
    auto area = std::make_shared<TextArea>();
    Screen s(20, 3, area);
    s.app.setFocus(area.get());
    std::string clip;
    area->setClipboard([&](const std::string& t) { clip = t; }, [&] { return clip; });
    area->setText("hello world", false);
    const KeyEvent shiftRight = KeyEvent::key(KeyCode::Right, kModShift);
    // The anchor stays at offset 0 while each key moves only the cursor, which gives the range 0
    // to 5.
    s.keys({shiftRight, shiftRight, shiftRight, shiftRight, shiftRight});
    EXPECT_EQ(area->selection().text, "hello");
    s.key(KeyEvent::ctrl('x'));
    EXPECT_EQ(clip, "hello");
    EXPECT_EQ(area->text(), " world");
    EXPECT_FALSE(area->hasSelection());
    s.keys({KeyEvent::key(KeyCode::End), KeyEvent::ctrl('v')});
    EXPECT_EQ(area->text(), " worldhello");

    // Dragging from column 1 to column 6 selects "world"; a paste replaces it.
    s.mouse(MouseAction::Press, 1, 0);
    s.mouse(MouseAction::Drag, 4, 0);
    s.mouse(MouseAction::Drag, 6, 0);
    s.mouse(MouseAction::Release, 6, 0);
    EXPECT_EQ(area->selection().text, "world");
    // The pair \r\n becomes one newline. The cursor ends at offset 8, row 1 column 1, which is
    // where the Shift+Up below starts.
    s.send(InputEvent::ofPaste("there\r\nX"));
    EXPECT_EQ(area->text(), " there\nXhello");

    // Shift+Up selects back to the same column of the row above.
    s.key(KeyEvent::key(KeyCode::Up, kModShift));
    EXPECT_EQ(area->selection().text, "there\nX");
}

TEST(TextArea, ReadOnlySelectsAndCopiesButChangesNothing) {
    auto area = std::make_shared<TextArea>();
    Screen s(20, 3, area);
    s.app.setFocus(area.get());
    std::string clip = "pasted";
    area->setClipboard([&](const std::string& t) { clip = t; }, [&] { return clip; });
    area->setReadOnly(true);
    area->setText("abc", false);
    s.keys({KeyEvent::key(KeyCode::Right, kModShift), KeyEvent::key(KeyCode::Right, kModShift),
        KeyEvent::ctrl('c')});
    EXPECT_EQ(clip, "ab");
    // "ab" is still selected here, so the cut has something to remove and only the read-only flag
    // stops it.
    s.keys({KeyEvent::ctrl('x'), KeyEvent::ctrl('v'), KeyEvent::ch('z'),
        KeyEvent::key(KeyCode::Backspace), KeyEvent::key(KeyCode::Enter)});
    s.send(InputEvent::ofPaste("q"));
    EXPECT_EQ(area->text(), "abc");
}

// The upper bound is excluded and no newline follows the last line, so lines(0, 10) lays out as
// exactly 10 rows.
std::string lines(int from, int to) {
    std::string t;
    for (int i = from; i < to; i++)
        t += "line " + std::to_string(i) + (i + 1 < to ? "\n" : "");
    return t;
}

TEST(TextArea, OffsetsKeptWhenTextIsReplaced) {
    auto area = std::make_shared<TextArea>();
    Screen s(12, 3, area);
    // Replaced with the cursor at the end, the view follows it there.
    area->setText(lines(0, 10), true);
    s.app.draw();
    // The cursor is on row 9 and the view is 3 rows high, so the top row is 9 - 3 + 1 = 7.
    EXPECT_EQ(area->offset(), (Point {0, 7}));
    EXPECT_EQ(s.row(0), "line 7      ");
    // The user scrolls up; new text arrives, and the offsets read before are set again.
    s.mouse(MouseAction::WheelUp, 0, 0);
    s.mouse(MouseAction::WheelUp, 0, 0);
    const Point kept = area->offset();
    EXPECT_EQ(kept, (Point {0, 5}));
    area->setText(lines(0, 20), true);
    // This must come after setText, which asks the next draw to go to the end; setOffset withdraws
    // that request. The second draw shows that nothing is left pending.
    area->setOffset(kept.y, kept.x);
    s.app.draw();
    s.app.draw();
    EXPECT_EQ(area->offset(), kept);
    EXPECT_EQ(s.row(0), "line 5      ");
    EXPECT_EQ(area->cursor(), area->text().size());
    // Replaced with the cursor at the start, the view goes to the top.
    area->setText(lines(0, 20), false);
    s.app.draw();
    EXPECT_EQ(area->offset(), (Point {0, 0}));
    // Moving the cursor brings the view back to it.
    s.app.setFocus(area.get());
    s.key(KeyEvent::key(KeyCode::End, kModCtrl));
    EXPECT_EQ(area->offset(), (Point {0, 17}));
}

TEST(TextArea, ReplaceSelectionOrInsertAtCursor) {
    auto area = std::make_shared<TextArea>();
    Screen s(20, 3, area);
    area->setText("one two", false);
    area->replaceSelection(">");
    EXPECT_EQ(area->text(), ">one two");
    // Offsets 5 to 8 cover "two" in ">one two". Afterwards the cursor stands behind the new
    // newline, on an empty row 1.
    area->select(5, 8);
    area->replaceSelection("\n");
    EXPECT_EQ(area->text(), ">one \n");
    EXPECT_EQ(area->cursorRowCol(), (Point {0, 1}));
}

} // namespace
} // namespace orvek::tui
