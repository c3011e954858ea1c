// Drawing and toggling a check box.
#include "tui/check_box.h"

#include "tui/text_width.h"

namespace orvek::tui {

void CheckBox::toggle() {
    // The state flips before the callback runs, so the callback sees the new value both as its
    // argument and in the box.
    checked_ = !checked_;
    if (changed_) changed_(checked_);
}

bool CheckBox::handleKey(App&, const KeyEvent& key) {
    if (key.code == KeyCode::Enter || (key.isText() && key.rune == U' ')) {
        toggle();
        return true;
    }
    return false;
}

bool CheckBox::handleMouse(App&, const MouseEvent& m) {
    if (m.action != MouseAction::Press || m.button != MouseButton::Left) return false;
    toggle();
    return true;
}

void CheckBox::draw(Canvas& canvas) {
    Widget::draw(canvas);
    const Rect in = innerRect();
    if (in.empty()) return;
    Canvas c = canvas.sub(in);
    // A positive label width fixes the mark's column whatever the label's length: with 10 and a
    // left edge at 2, the mark is at column 12. A longer label is cut there.
    const int lw = labelWidth_ > 0 ? labelWidth_ : textWidth(label_);
    c.sub({in.x, in.y, lw, 1}).put(in.x, in.y, label_, labelStyle_);
    c.put(in.x + lw, in.y, checked_ ? "X" : " ", fieldStyle_);
    if (hasFocus()) c.setCursor(in.x + lw, in.y);
}

} // namespace orvek::tui
