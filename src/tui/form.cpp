// Form layout and Tab navigation.
#include "tui/form.h"

#include "tui/app.h"
#include "tui/form_item.h"
#include "tui/text_width.h"

#include <algorithm>

namespace orvek::tui {

// Keeps a column of widgets, gives them a row each and moves the focus among them. Items are
// adopted when added and released before the list drops them. Drawing lines up the labels, scrolls
// to the focused item and sets the item rects, which childAt then reads, so hit tests follow the
// latest draw.
void Form::addItem(WidgetPtr item) {
    adopt(*item);
    items_.push_back(std::move(item));
}

void Form::clear() {
    for (WidgetPtr& w : items_)
        release(*w);
    items_.clear();
    focusIndex_ = 0;
    offset_ = 0;
}

int Form::indexOf(const Widget* w) const {
    for (size_t i = 0; i < items_.size(); i++)
        if (items_[i].get() == w) return static_cast<int>(i);
    return -1;
}

Widget* Form::focusTarget() {
    if (items_.empty()) return nullptr;
    // setFocusIndex stores its index unchecked, so it is clamped here: 9 with three items gives 2.
    const int i = std::clamp(focusIndex_, 0, itemCount() - 1);
    return items_[static_cast<size_t>(i)]->focusTarget();
}

Widget* Form::childAt(int x, int y) {
    for (WidgetPtr& w : items_)
        if (w->rect().contains(x, y)) return w.get();
    return nullptr;
}

bool Form::handleKey(App& app, const KeyEvent& key) {
    const int n = itemCount();
    const int at = indexOf(app.focus());
    if (n == 0 || at < 0) return false;
    int next = at;
    if (key.code == KeyCode::Tab || key.code == KeyCode::Enter) {
        next = (at + 1) % n;
    } else if (key.code == KeyCode::Backtab) {
        // Adding n keeps the remainder from going negative: with three items, 0 goes to (0 + 3 -
        // 1) % 3 = 2.
        next = (at + n - 1) % n;
    } else {
        return false;
    }
    focusIndex_ = next;
    app.setFocus(items_[static_cast<size_t>(next)].get());
    return true;
}

void Form::draw(Canvas& canvas) {
    Widget::draw(canvas);
    const Rect in = innerRect();
    int labelWidth = 0;
    for (WidgetPtr& w : items_)
        if (auto* fi = dynamic_cast<FormItem*>(w.get()))
            labelWidth = std::max(labelWidth, textWidth(fi->label()));
    const int step = 1 + padding_;
    // The last row needs no padding below it, so one padding_ is added before dividing: height 5
    // with padding 1 fits 6 / 2 = 3 items, on rows 0, 2 and 4.
    const int fits = std::max(1, (in.h + padding_) / step);
    // A form grown since it scrolled shows no blank rows while items lie above them; the item
    // with the focus stays in sight.
    offset_ = std::min(offset_, std::max(0, itemCount() - fits));
    for (int i = 0; i < itemCount(); i++)
        if (items_[static_cast<size_t>(i)]->hasFocus()) {
            if (i < offset_) offset_ = i;
            if (i >= offset_ + fits) offset_ = i - fits + 1;
        }
    const Canvas inner = canvas.sub(in);
    for (int i = 0; i < itemCount(); i++) {
        Widget& w = *items_[static_cast<size_t>(i)];
        if (auto* fi = dynamic_cast<FormItem*>(&w)) fi->setLabelWidth(labelWidth);
        const int row = i - offset_;
        if (row < 0 || row >= fits) {
            // A scrolled-out item loses the place it had in an earlier draw.
            w.setRect({in.x, in.y - 1, 0, 0});
            continue;
        }
        w.setRect({in.x, in.y + row * step, in.w, 1});
        Canvas c = inner.sub(w.rect());
        w.draw(c);
    }
}

} // namespace orvek::tui
