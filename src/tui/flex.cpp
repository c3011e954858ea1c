// Sizing and drawing of row and column layouts.
#include "tui/flex.h"

namespace orvek::tui {

// Lays children out along one axis and passes focus and position lookups on to them. Sizes are
// worked out at every drawing, so childAt goes by the rectangles of the last draw. An item without
// a widget still takes its space but is skipped elsewhere. Raising the proportion to at least 1
// keeps the sum of shares positive while a sharing item remains.
void Flex::add(WidgetPtr child, int fixed, int proportion, bool focus) {
    if (child) adopt(*child);
    items_.push_back({std::move(child), fixed, std::max(1, proportion), focus});
}

void Flex::clear() {
    for (Item& it : items_)
        if (it.widget) release(*it.widget);
    items_.clear();
}

Widget* Flex::focusTarget() {
    // The first marked child decides, even if it has no target to give; the others are tried only
    // when none is marked.
    for (Item& it : items_)
        if (it.focus && it.widget) return it.widget->focusTarget();
    for (Item& it : items_)
        if (it.widget)
            if (Widget* t = it.widget->focusTarget()) return t;
    return nullptr;
}

Widget* Flex::childAt(int x, int y) {
    for (Item& it : items_)
        if (it.widget && it.widget->rect().contains(x, y)) return it.widget.get();
    return nullptr;
}

// Fixed items first; the shares divide the rest, each taking its part of what is still left so
// that the parts add up exactly.
void Flex::layout() {
    const Rect in = innerRect();
    const bool row = direction_ == Direction::Row;
    int left = row ? in.w : in.h;
    int shares = 0;
    for (const Item& it : items_) {
        if (it.fixed > 0) {
            left -= it.fixed;
        } else {
            shares += it.proportion;
        }
    }
    left = std::max(0, left);
    int pos = row ? in.x : in.y;
    for (Item& it : items_) {
        int size = it.fixed;
        if (size <= 0) {
            // Three equal shares of 10 cells get 10*1/3 = 3, then 7*1/2 = 3, then 4*1/1 = 4.
            size = shares > 0 ? left * it.proportion / shares : 0;
            left -= size;
            shares -= it.proportion;
        }
        if (it.widget) {
            it.widget->setRect(row ? Rect {pos, in.y, size, in.h} : Rect {in.x, pos, in.w, size});
        }
        pos += size;
    }
}

void Flex::draw(Canvas& canvas) {
    Widget::draw(canvas);
    layout();
    const Canvas inner = canvas.sub(innerRect());
    for (Item& it : items_) {
        if (!it.widget) continue;
        Canvas c = inner.sub(it.widget->rect());
        it.widget->draw(c);
    }
}

} // namespace orvek::tui
