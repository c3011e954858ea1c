// Editing and drawing of the one-line input.
#include "tui/input_field.h"

#include "tui/text_layout.h"
#include "tui/text_width.h"

#include <algorithm>

namespace orvek::tui {

// Edits one line of text at a cursor and draws it through a window that scrolls sideways. The
// cursor is a byte offset into the text while the scroll offset counts screen columns, so
// movement, clicks and drawing convert between the two. Edits leave the scroll offset alone; the
// next draw brings it back in line with the cursor, and clicks are read against the offset that
// draw left.
void InputField::setText(std::string text) {
    text_ = std::move(text);
    cursor_ = text_.size();
    offset_ = 0;
}

int InputField::labelCells() const {
    return labelWidth_ > 0 ? labelWidth_ : textWidth(label_);
}

void InputField::insert(std::string_view s) {
    text_.insert(cursor_, s);
    cursor_ += s.size();
}

bool InputField::handleKey(App&, const KeyEvent& key) {
    if (key.isText()) {
        std::string s;
        appendUtf8(s, key.rune);
        insert(s);
        return true;
    }
    // The whole text is taken as a single line, so columns count from its first byte.
    const VisualLine all {0, text_.size()};
    switch (key.code) {
    case KeyCode::Backspace:
        if (cursor_ > 0) {
            // Going back one column and converting to a byte offset removes a character of several
            // bytes in one press.
            const size_t at = offsetAtColumn(text_, all, columnIn(text_, all, cursor_) - 1);
            text_.erase(at, cursor_ - at);
            cursor_ = at;
        }
        return true;
    case KeyCode::Delete:
        // The cursor stays put, as the text after the erased cluster moves up to it.
        if (cursor_ < text_.size()) text_.erase(cursor_, clusterEnd(text_, cursor_) - cursor_);
        return true;
    case KeyCode::Left:
        if (cursor_ > 0) cursor_ = offsetAtColumn(text_, all, columnIn(text_, all, cursor_) - 1);
        return true;
    case KeyCode::Right:
        cursor_ = clusterEnd(text_, cursor_);
        return true;
    case KeyCode::Home:
        cursor_ = 0;
        return true;
    case KeyCode::End:
        cursor_ = text_.size();
        return true;
    case KeyCode::Enter:
    case KeyCode::Tab:
    case KeyCode::Backtab:
    case KeyCode::Esc:
        if (!done_) return false;
        done_(key.code);
        return true;
    default:
        return false;
    }
}

bool InputField::handlePaste(App&, const std::string& text) {
    std::string flat;
    // Lines are joined with nothing between them: "ab", a newline and "cd" insert "abcd".
    for (char c : text)
        if (c != '\n' && c != '\r') flat += c;
    insert(flat);
    return true;
}

bool InputField::handleMouse(App&, const MouseEvent& m) {
    if (m.action != MouseAction::Press || m.button != MouseButton::Left) return false;
    const Rect in = innerRect();
    // With the inner area at 2, a label of 6 cells and offset_ 3, a click at x 10 is text column
    // 10 - 8 + 3 = 5.
    const int col = m.x - (in.x + labelCells()) + offset_;
    if (col >= 0) cursor_ = offsetAtColumn(text_, {0, text_.size()}, col);
    return true;
}

void InputField::draw(Canvas& canvas) {
    Widget::draw(canvas);
    const Rect in = innerRect();
    if (in.empty()) return;
    Canvas c = canvas.sub(in);
    // A label wider than the inner area is cut to it, which leaves no entry and ends the draw
    // below.
    const int lw = std::min(labelCells(), in.w);
    c.sub({in.x, in.y, lw, 1}).put(in.x, in.y, label_, labelStyle_);
    const int fx = in.x + lw;
    const int fw = fieldWidth_ > 0 ? std::min(fieldWidth_, in.w - lw) : in.w - lw;
    if (fw <= 0) return;
    Canvas field = c.sub({fx, in.y, fw, 1});
    field.fill({fx, in.y, fw, 1}, fieldStyle_);
    const VisualLine all {0, text_.size()};
    const int cursorCol = columnIn(text_, all, cursor_);
    // Only the focused entry follows its cursor; any other shows the start of its text, where
    // a long number's leading digits are.
    if (!hasFocus()) {
        offset_ = 0;
    } else if (cursorCol < offset_) {
        offset_ = cursorCol;
    } else if (cursorCol >= offset_ + fw) {
        // Puts the cursor in the last cell: column 20 in a field of 10 gives offset 11, and 20 -
        // 11 = 9.
        offset_ = cursorCol - fw + 1;
    }
    // The text starts offset_ cells left of the entry, and the field's own canvas cuts off what
    // lies outside.
    field.put(fx - offset_, in.y, text_, fieldStyle_);
    if (hasFocus()) field.setCursor(fx + cursorCol - offset_, in.y);
}

} // namespace orvek::tui
