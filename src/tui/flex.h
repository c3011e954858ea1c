// Row and column layouts: children side by side (Row) or stacked (Column), each either a fixed
// number of cells or a share of what the fixed ones leave. A null child is empty space.
#pragma once

#include "tui/widget.h"

#include <vector>

namespace orvek::tui {

class Flex : public Widget {
public:
    enum class Direction : uint8_t { Row, Column };
    explicit Flex(Direction d)
        : direction_(d) { }

    // fixed > 0: that many cells; otherwise a share by proportion (at least 1) of the rest.
    // focus: this child takes the focus given to the layout.
    void add(WidgetPtr child, int fixed, int proportion = 1, bool focus = false);
    void clear();

    Widget* focusTarget() override;
    Widget* childAt(int x, int y) override;
    void draw(Canvas& canvas) override;

private:
    struct Item {
        WidgetPtr widget;
        int fixed;
        int proportion;
        bool focus;
    };
    void layout();

    Direction direction_;
    std::vector<Item> items_;
};

} // namespace orvek::tui
