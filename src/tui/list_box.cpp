// Highlight movement, mouse handling and drawing of the list.
#include "tui/list_box.h"

#include "tui/app.h"

#include <algorithm>

namespace orvek::tui {

// Holds lines of text with one highlighted, and shows the part of them that fits. Keys, the wheel
// and clicks all move the highlight through setCurrent, which clamps the index, scrolls and then
// reports a real move. Drawing scrolls again, since the height may have changed since the last
// move, and itemAt uses the same offset to map a click to an item.
void ListBox::addItem(std::string text) {
    items_.push_back(std::move(text));
    // The first item added becomes the highlight without a call to the changed callback.
    if (current_ < 0) current_ = 0;
}

void ListBox::clear() {
    items_.clear();
    current_ = -1;
    offset_ = 0;
}

void ListBox::setCurrent(int index) {
    // An empty list has no index to clamp to: the upper bound would be -1, below the lower one.
    if (items_.empty()) return;
    index = std::clamp(index, 0, itemCount() - 1);
    // Compared after clamping, so Up on the first item reports no change.
    const bool moved = index != current_;
    current_ = index;
    scrollToCurrent();
    // Runs last, so the callback finds the highlight and scroll offset already updated.
    if (moved && changed_) changed_(current_, itemText(current_));
}

void ListBox::scrollToCurrent() {
    const int h = innerRect().h;
    if (h <= 0 || current_ < 0) return;
    // A view grown since the list scrolled shows no blank rows while items lie above it.
    offset_ = std::min(offset_, std::max(0, itemCount() - h));
    if (current_ < offset_) offset_ = current_;
    // Makes the highlight the bottom row: height 5 and item 7 give offset 3, showing items 3 to 7.
    if (current_ >= offset_ + h) offset_ = current_ - h + 1;
}

int ListBox::itemAt(int x, int y) const {
    const Rect in = innerRect();
    if (in.h <= 0 || !in.contains(x, y)) return -1;
    const int index = y - in.y + offset_;
    return index >= 0 && index < itemCount() ? index : -1;
}

bool ListBox::handleKey(App&, const KeyEvent& key) {
    // At least 1, so the page keys still move the highlight when the area has no height.
    const int page = std::max(1, innerRect().h);
    switch (key.code) {
    case KeyCode::Up:
        setCurrent(current_ - 1);
        return true;
    case KeyCode::Down:
        setCurrent(current_ + 1);
        return true;
    case KeyCode::Home:
        setCurrent(0);
        return true;
    case KeyCode::End:
        setCurrent(itemCount() - 1);
        return true;
    case KeyCode::PageUp:
        setCurrent(current_ - page);
        return true;
    case KeyCode::PageDown:
        setCurrent(current_ + page);
        return true;
    case KeyCode::Enter:
        if (current_ >= 0 && selected_) selected_(current_, itemText(current_));
        return true;
    default:
        return false;
    }
}

bool ListBox::handleMouse(App& app, const MouseEvent& m) {
    switch (m.action) {
    case MouseAction::Press: {
        if (m.button != MouseButton::Left) return false;
        app.setFocus(this);
        const int index = itemAt(m.x, m.y);
        // A press on a blank row takes the focus and is used up, but leaves the highlight alone.
        if (index < 0) return true;
        // The changed callback, if the highlight moves, runs before the click callback.
        setCurrent(index);
        const ItemFunc& f = m.clicks == 2 ? doubleClicked_ : clicked_;
        if (f) f(index, itemText(index));
        return true;
    }
    case MouseAction::WheelUp:
        if (current_ > 0) setCurrent(current_ - 1);
        return true;
    case MouseAction::WheelDown:
        if (current_ + 1 < itemCount()) setCurrent(current_ + 1);
        return true;
    case MouseAction::Release:
        return true;
    default:
        return false;
    }
}

void ListBox::draw(Canvas& canvas) {
    Widget::draw(canvas);
    const Rect in = innerRect();
    if (in.empty()) return;
    scrollToCurrent();
    Canvas c = canvas.sub(in);
    for (int r = 0; r < in.h && offset_ + r < itemCount(); r++) {
        const int index = offset_ + r;
        Style s = index == current_ ? highlightStyle_ : itemStyle_;
        // A style with no background of its own, highlighted or not, takes the widget's.
        if (s.bg == Color::none()) s.bg = background().bg;
        c.fill({in.x, in.y + r, in.w, 1}, s);
        c.put(in.x, in.y + r, itemText(index), s);
    }
}

} // namespace orvek::tui
