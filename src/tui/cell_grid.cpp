// The cell grid and the clipped canvas that widgets draw through.
#include "tui/cell_grid.h"

#include "tui/text_width.h"

#include <algorithm>

namespace orvek::tui {

Rect Rect::intersect(const Rect& o) const {
    const int x0 = std::max(x, o.x);
    const int y0 = std::max(y, o.y);
    const int x1 = std::min(x + w, o.x + o.w);
    const int y1 = std::min(y + h, o.y + o.h);
    // Rectangles that do not meet give a size of 0, not a negative one: columns 0 to 4 against 8
    // to 9 give x0 = 8, x1 = 5 and a width of 0.
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

Rect Rect::shrink(int margin) const {
    return {x + margin, y + margin, std::max(0, w - 2 * margin), std::max(0, h - 2 * margin)};
}

CellGrid::CellGrid(int width, int height) {
    resize(width, height);
}

void CellGrid::resize(int width, int height) {
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    // Nothing drawn before survives a resize, even at the same size.
    cells_.assign(static_cast<size_t>(width_ * height_), Cell {});
}

void CellGrid::clear(Style style) {
    for (Cell& c : cells_) {
        c.text.assign(1, ' ');
        c.style = style;
        c.width = 1;
    }
}

// Blanks the cell and, when it belongs to a wide cluster, every cell of that cluster.
void CellGrid::blank(int x, int y) {
    // A covered cell has width 0, so the walk goes left until it meets the cell that holds the
    // cluster and its width.
    int head = x;
    while (head > 0 && cells_[index(head, y)].width == 0)
        head--;
    const int w = std::max<int>(1, cells_[index(head, y)].width);
    for (int i = head; i < head + w && i < width_; i++) {
        Cell& c = cells_[index(i, y)];
        c.text.assign(1, ' ');
        c.width = 1;
    }
}

void CellGrid::set(int x, int y, std::string_view text, int width, Style style) {
    if (y < 0 || y >= height_ || x < 0 || x >= width_) return;
    const int end = std::min(width_, x + std::max(1, width));
    // A wide cluster that loses one of its cells must go whole, or a covered cell would be left
    // without its head. Writing at column 5 over a cluster on columns 4 and 5 blanks column 4 too.
    for (int i = x; i < end; i++)
        if (cells_[index(i, y)].width != 1) blank(i, y);
    if (x + width > width_) {
        for (int i = x; i < width_; i++)
            cells_[index(i, y)].style = style;
        return;
    }
    Cell& c = cells_[index(x, y)];
    c.text.assign(text);
    c.style = style;
    c.width = static_cast<uint8_t>(width);
    // Width 0 is what lets blank() find the head from here, and the empty text keeps rowText()
    // from counting the cluster twice.
    for (int i = x + 1; i < end; i++) {
        Cell& cover = cells_[index(i, y)];
        cover.text.clear();
        cover.style = style;
        cover.width = 0;
    }
}

std::string CellGrid::rowText(int y) const {
    std::string out;
    for (int x = 0; x < width_; x++)
        out += at(x, y).text;
    return out;
}

// The clip is cut to the grid here, and sub() only narrows it further. The canvas holds a
// reference, so the frame must outlive it.
Canvas::Canvas(Frame& frame, Rect clip)
    : frame_(frame)
    , clip_(clip.intersect({0, 0, frame.grid.width(), frame.grid.height()})) { }

void Canvas::fill(const Rect& r, Style style) {
    const Rect a = clip_.intersect(r);
    for (int y = a.y; y < a.y + a.h; y++)
        for (int x = a.x; x < a.x + a.w; x++)
            frame_.grid.set(x, y, " ", 1, style);
}

void Canvas::putCluster(int x, int y, std::string_view cluster, Style style) {
    placeCluster(x, y, cluster, clusterWidth(cluster), style);
}

// The cluster at (x, y) given its width: blanks for the part of it that the clip cuts.
void Canvas::placeCluster(int x, int y, std::string_view cluster, int width, Style style) {
    if (y < clip_.y || y >= clip_.y + clip_.h || width == 0) return;
    const int right = clip_.x + clip_.w;
    // Only a cluster that fits whole is written. With a clip over columns 10 to 19, a 2-column
    // cluster at 19 leaves a blank at 19, and one at 9 leaves a blank at 10.
    if (x >= clip_.x && x + width <= right) {
        frame_.grid.set(x, y, clusterDisplay(cluster), width, style);
        return;
    }
    for (int i = std::max(x, clip_.x); i < x + width && i < right; i++)
        frame_.grid.set(i, y, " ", 1, style);
}

int Canvas::put(int x, int y, std::string_view text, Style style) {
    const int right = clip_.x + clip_.w;
    // Clusters left of the clip still advance x, so text may start outside it and scroll in. The
    // loop stops at the right edge, so the result is then where drawing stopped, not the full
    // width of the text.
    for (size_t pos = 0; pos < text.size() && x < right;) {
        const size_t end = clusterEnd(text, pos);
        const std::string_view cluster = text.substr(pos, end - pos);
        const int w = clusterWidth(cluster);
        placeCluster(x, y, cluster, w, style);
        x += w;
        pos = end;
    }
    return x;
}

void Canvas::border(const Rect& r, Style style, bool doubleLine, std::string_view title) {
    if (r.w < 2 || r.h < 2) return;
    const char* h = doubleLine ? "═" : "─";
    const char* v = doubleLine ? "║" : "│";
    const int x1 = r.x + r.w - 1;
    const int y1 = r.y + r.h - 1;
    for (int x = r.x + 1; x < x1; x++) {
        put(x, r.y, h, style);
        put(x, y1, h, style);
    }
    for (int y = r.y + 1; y < y1; y++) {
        put(r.x, y, v, style);
        put(x1, y, v, style);
    }
    // The side loops leave out the corners, which are put here; the title comes last because it
    // overwrites the top line.
    put(r.x, r.y, doubleLine ? "╔" : "┌", style);
    put(x1, r.y, doubleLine ? "╗" : "┐", style);
    put(r.x, y1, doubleLine ? "╚" : "└", style);
    put(x1, y1, doubleLine ? "╝" : "┘", style);
    if (title.empty() || r.w <= 2) return;
    const int room = r.w - 2;
    const int tw = textWidth(title);
    // In a 20-column border the room is 18, so an 8-column title starts 6 columns from the left
    // edge. One too long starts right after the corner, and the sub-canvas keeps it off the other
    // corner.
    const int at = r.x + 1 + std::max(0, (room - tw) / 2);
    sub({r.x + 1, r.y, room, 1}).put(at, r.y, title, style);
}

void Canvas::setCursor(int x, int y) {
    // A position outside the clip leaves an earlier cursor as it was; otherwise the last call in
    // the pass wins.
    if (clip_.contains(x, y)) frame_.cursor = Point {x, y};
}

} // namespace orvek::tui
