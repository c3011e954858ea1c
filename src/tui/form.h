// A form: text inputs and check boxes one under the other with their labels lined up. Tab and
// Enter move to the next item and Shift+Tab to the one before, wrapping at either end (a check
// box uses Enter itself, to toggle).
#pragma once

#include "tui/widget.h"

#include <vector>

namespace orvek::tui {

class Form : public Widget {
public:
    // Adds an item (an InputField, a CheckBox or another FormItem widget).
    void addItem(WidgetPtr item);
    void clear();
    int itemCount() const { return static_cast<int>(items_.size()); }
    Widget* item(int index) const { return items_[static_cast<size_t>(index)].get(); }
    // The item that takes the focus given to the form.
    void setFocusIndex(int index) { focusIndex_ = index; }
    // Blank rows between items.
    void setItemPadding(int rows) { padding_ = rows; }

    Widget* focusTarget() override;
    Widget* childAt(int x, int y) override;
    void draw(Canvas& canvas) override;
    bool handleKey(App& app, const KeyEvent& key) override;

private:
    int indexOf(const Widget* w) const;

    std::vector<WidgetPtr> items_;
    int focusIndex_ = 0;
    int padding_ = 1;
    int offset_ = 0; // the first item shown
};

} // namespace orvek::tui
