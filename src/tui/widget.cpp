// The widget base: background, border and title, and the default input answers.
#include "tui/widget.h"

#include <atomic>

namespace orvek::tui {

namespace {
// The flag publishes no other data, so relaxed loads and stores are enough.
std::atomic<bool> gDoubleBorders {false};
} // namespace

void useDoubleBordersAlways(bool on) {
    gDoubleBorders.store(on, std::memory_order_relaxed);
}

bool doubleBordersAlways() {
    return gDoubleBorders.load(std::memory_order_relaxed);
}

// The base focusable() answers false, so a widget must override it before this can return anything
// but null.
Widget* Widget::focusTarget() {
    return focusable() && !disabled_ ? this : nullptr;
}

Widget* Widget::childAt(int, int) {
    return nullptr;
}

void Widget::draw(Canvas& canvas) {
    canvas.fill(rect_, background_);
    if (!border_) return;
    Style bs = borderStyle_;
    // Only the local copy is filled in, so borderStyle_ stays without a background and follows a
    // later setBackground at the next draw.
    if (bs.bg == Color::none()) bs.bg = background_.bg;
    canvas.border(rect_, bs, borderIsDouble(), title_);
}

bool Widget::handleKey(App&, const KeyEvent&) {
    return false;
}

bool Widget::handlePaste(App&, const std::string&) {
    return false;
}

bool Widget::handleMouse(App&, const MouseEvent&) {
    return false;
}

} // namespace orvek::tui
