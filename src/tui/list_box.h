// A list of one-line items with one highlighted: Up, Down, Home, End and the page keys move the
// highlight, Enter selects it; a left click highlights the item under the pointer, a second
// click on it makes a double click, the wheel moves the highlight by one (no wrap). The view
// scrolls to keep the highlight in sight.
#pragma once

#include "tui/widget.h"

#include <vector>

namespace orvek::tui {

class ListBox : public Widget {
public:
    using ItemFunc = std::function<void(int index, const std::string& text)>;

    void addItem(std::string text);
    void clear();
    int itemCount() const { return static_cast<int>(items_.size()); }
    const std::string& itemText(int index) const { return items_[static_cast<size_t>(index)]; }
    // The highlighted item, -1 while the list is empty.
    int current() const { return current_; }
    // Highlights the item (clamped to the list); the changed callback runs when it moved.
    void setCurrent(int index);
    // The first item shown.
    int scrollOffset() const { return offset_; }
    // The item under a screen cell, or -1: the row within the inner area plus the scroll
    // offset, -1 outside the items or when the area has no height.
    int itemAt(int x, int y) const;

    void setSelectedFunc(ItemFunc f) { selected_ = std::move(f); }
    void setChangedFunc(ItemFunc f) { changed_ = std::move(f); }
    // After a click (and the highlight) on an item; after the second click of a double click.
    void setClickedFunc(ItemFunc f) { clicked_ = std::move(f); }
    void setDoubleClickedFunc(ItemFunc f) { doubleClicked_ = std::move(f); }
    void setStyles(Style item, Style highlighted) {
        itemStyle_ = item;
        highlightStyle_ = highlighted;
    }

    void draw(Canvas& canvas) override;
    bool handleKey(App& app, const KeyEvent& key) override;
    bool handleMouse(App& app, const MouseEvent& mouse) override;

protected:
    bool focusable() const override { return true; }

private:
    void scrollToCurrent();

    std::vector<std::string> items_;
    int current_ = -1;
    int offset_ = 0;
    ItemFunc selected_;
    ItemFunc changed_;
    ItemFunc clicked_;
    ItemFunc doubleClicked_;
    Style itemStyle_;
    Style highlightStyle_ {colors::kBlack, colors::kWhite, kAttrNone};
};

} // namespace orvek::tui
