// The screen as a grid of cells that widgets draw into and backends write out. A cell holds the
// text of one grapheme cluster, its style and its width; the cells that a wide cluster covers
// after its first hold nothing and have width 0.
#pragma once

#include "tui/style.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::tui {

struct Point {
    int x = 0;
    int y = 0;
    friend constexpr bool operator==(Point, Point) = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
    bool empty() const { return w <= 0 || h <= 0; }
    Rect intersect(const Rect& o) const;
    // The rectangle less a margin on every side (never negative in size).
    Rect shrink(int margin) const;
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

struct Cell {
    std::string text = " ";
    Style style;
    uint8_t width = 1;
    friend bool operator==(const Cell&, const Cell&) = default;
};

class CellGrid {
public:
    CellGrid(int width = 0, int height = 0);

    int width() const { return width_; }
    int height() const { return height_; }
    void resize(int width, int height);
    void clear(Style style = {});

    const Cell& at(int x, int y) const { return cells_[index(x, y)]; }
    // Puts one cluster (already in its display form) at the cell; a cluster cut by the right
    // edge shows as blanks, and a wide cluster that is partly overwritten leaves blanks.
    void set(int x, int y, std::string_view text, int width, Style style);
    // The text of a row as the screen shows it: each cell's text, covered cells left out.
    std::string rowText(int y) const;

private:
    size_t index(int x, int y) const { return static_cast<size_t>(y * width_ + x); }
    void blank(int x, int y);

    int width_ = 0;
    int height_ = 0;
    std::vector<Cell> cells_;
};

// What one drawing pass makes: the grid, where the cursor shows (if anywhere), and drawings
// put off until everything else is drawn (an open drop-down list lies over its neighbours).
struct Frame {
    CellGrid grid;
    std::optional<Point> cursor;
    std::vector<std::function<void()>> overlays;
};

// A view of the frame clipped to a rectangle; coordinates are the screen's.
class Canvas {
public:
    Canvas(Frame& frame, Rect clip);

    Rect clip() const { return clip_; }
    Frame& frame() { return frame_; }
    Canvas sub(const Rect& r) const { return Canvas(frame_, clip_.intersect(r)); }

    void fill(const Rect& r, Style style);
    // Writes the text from (x, y) on one row, cluster by cluster; returns the column after it.
    int put(int x, int y, std::string_view text, Style style);
    void putCluster(int x, int y, std::string_view cluster, Style style);
    // A border round the rectangle with an optional title centred in its top line.
    void border(const Rect& r, Style style, bool doubleLine, std::string_view title);
    void setCursor(int x, int y);

private:
    void placeCluster(int x, int y, std::string_view cluster, int width, Style style);

    Frame& frame_;
    Rect clip_;
};

} // namespace orvek::tui
