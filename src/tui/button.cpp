// Drawing and pressing a button.
#include "tui/button.h"

#include "tui/text_width.h"

namespace orvek::tui {

void Button::press() {
    // A disabled button, or one with no callback, ignores the press, yet the key or click behind
    // it still counts as used.
    if (!disabled() && pressed_) pressed_();
}

bool Button::handleKey(App&, const KeyEvent& key) {
    if (key.code == KeyCode::Enter || (key.isText() && key.rune == U' ')) {
        press();
        return true;
    }
    return false;
}

bool Button::handleMouse(App&, const MouseEvent& m) {
    if (m.action == MouseAction::Press && m.button == MouseButton::Left) {
        press();
        return true;
    }
    return m.action == MouseAction::Release;
}

void Button::draw(Canvas& canvas) {
    const Style s = disabled() ? disabledStyle_ : hasFocus() ? focused_ : normal_;
    setBackground(s);
    Widget::draw(canvas);
    const Rect in = innerRect();
    if (in.empty()) return;
    const int w = textWidth(label_);
    // A 4-column label in a 10-column area starts 3 columns in; a wider one starts at the left
    // edge and is cut on the right.
    canvas.sub(in).put(in.x + std::max(0, (in.w - w) / 2), in.y + (in.h - 1) / 2, label_, s);
}

} // namespace orvek::tui
