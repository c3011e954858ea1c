// The mini painter's curves: circles and their quarter arcs and half discs by the integer
// midpoint recurrence, rounded rectangles built from them, and ellipses in two regions.
#include "graphics/minipaint.h"

#include <algorithm>
#include <cmath>

namespace orvek::graphics {

namespace {

// The midpoint recurrence the three circle operations share.
struct CircleWalk {
    // Starts at (0, r), where the midpoint test has the value 1 - r in whole numbers.
    explicit CircleWalk(int64_t r)
        : f(1 - r)
        , ddy(-2 * r)
        , y(r) { }
    // Between steps ddx is 2x + 1 and ddy is -2y, so f is updated by additions alone. A change to
    // x or y must move its partner too.
    int64_t f, ddx = 1, ddy, x = 0, y;
    // One eighth of the circle is enough, as the callers mirror it. The last step can land on x =
    // y or one past it: r = 3 visits (1,3) and (2,2), r = 1 visits (1,0).
    bool more() const noexcept { return x < y; }
    void advance() noexcept {
        // f >= 0 means the midpoint lies outside the circle, so y moves in before x moves on.
        if (f >= 0) {
            y--;
            ddy += 2;
            f += ddy;
        }
        x++;
        ddx += 2;
        f += ddx;
    }
};

} // namespace

void MiniCanvas::drawCircle(int64_t x0, int64_t y0, int64_t r, int32_t c) {
    if (r < 0) return;
    // The walk advances before it draws and so never yields x = 0; the four axis points are
    // written here. With r = 0 all four are the centre and the loop does not run.
    putPixel(x0, y0 + r, c);
    putPixel(x0, y0 - r, c);
    putPixel(x0 + r, y0, c);
    putPixel(x0 - r, y0, c);
    for (CircleWalk w(r); w.more();) {
        w.advance();
        putPixel(x0 + w.x, y0 + w.y, c);
        putPixel(x0 - w.x, y0 + w.y, c);
        putPixel(x0 + w.x, y0 - w.y, c);
        putPixel(x0 - w.x, y0 - w.y, c);
        putPixel(x0 + w.y, y0 + w.x, c);
        putPixel(x0 - w.y, y0 + w.x, c);
        putPixel(x0 + w.y, y0 - w.x, c);
        putPixel(x0 - w.y, y0 - w.x, c);
        step();
    }
}

// The bits of corners select quarters: 1 upper left, 2 upper right, 4 lower right, 8 lower left.
// Axis points are not drawn, because the straight edges of drawRoundRect end on them.
void MiniCanvas::drawCircleHelper(int64_t x0, int64_t y0, int64_t r, int32_t corners, int32_t c) {
    for (CircleWalk w(r); w.more();) {
        w.advance();
        if (corners & 4) {
            putPixel(x0 + w.x, y0 + w.y, c);
            putPixel(x0 + w.y, y0 + w.x, c);
        }
        if (corners & 2) {
            putPixel(x0 + w.x, y0 - w.y, c);
            putPixel(x0 + w.y, y0 - w.x, c);
        }
        if (corners & 8) {
            putPixel(x0 - w.y, y0 + w.x, c);
            putPixel(x0 - w.x, y0 + w.y, c);
        }
        if (corners & 1) {
            putPixel(x0 - w.y, y0 - w.x, c);
            putPixel(x0 - w.x, y0 - w.y, c);
        }
        step();
    }
}

// Fills by columns. Here bit 1 means the right half and bit 2 the left, unlike in
// drawCircleHelper. delta lengthens each column downwards, which lets fillRoundRect span its
// straight sides; the centre column is left to the caller.
void MiniCanvas::fillCircleHelper(
    int64_t x0, int64_t y0, int64_t r, int32_t corners, int64_t delta, int32_t c) {
    int64_t px = 0;
    int64_t py = r;
    // Counts the centre row: a column from y0 - y to y0 + y has 2y + 1 cells.
    delta++;
    for (CircleWalk w(r); w.more();) {
        w.advance();
        // Skips the column when the last step has carried x past y, since the branch below draws
        // that one.
        if (w.x < w.y + 1) {
            if (corners & 1) vSpan(x0 + w.x, y0 - w.y, 2 * w.y + delta, c);
            if (corners & 2) vSpan(x0 - w.x, y0 - w.y, 2 * w.y + delta, c);
        }
        // An outer column waits until y changes, so that px holds the largest height it reaches
        // and it is drawn once. With r = 3, the step to (2,2) draws columns ±2 with 5 cells and
        // then columns ±3 with 3.
        if (w.y != py) {
            if (corners & 1) vSpan(x0 + py, y0 - px, 2 * px + delta, c);
            if (corners & 2) vSpan(x0 - py, y0 - px, 2 * px + delta, c);
            py = w.y;
        }
        px = w.x;
        step();
    }
}

void MiniCanvas::fillCircle(int64_t x0, int64_t y0, int64_t r, int32_t c) {
    if (r < 0) return;
    // The centre column, which the helper leaves out; 3 then asks for both halves.
    vSpan(x0, y0 - r, 2 * r + 1, c);
    fillCircleHelper(x0, y0, r, 3, 0, c);
}

void MiniCanvas::drawRoundRect(int64_t x, int64_t y, int64_t w, int64_t h, int64_t r, int32_t c) {
    if (w < 1 || h < 1) return;
    // Half the shorter side is the largest radius that fits: w = 10, h = 5 and r = 4 give 2.
    r = std::min(r, std::min(w, h) / 2);
    hSpan(x + r, y, w - 2 * r, c);
    hSpan(x + r, y + h - 1, w - 2 * r, c);
    vSpan(x, y + r, h - 2 * r, c);
    vSpan(x + w - 1, y + r, h - 2 * r, c);
    // The centres lie r cells in from each corner. With w = 10 and r = 3 they are at x + 3 and x +
    // 6, the ends of the horizontal edges.
    drawCircleHelper(x + r, y + r, r, 1, c);
    drawCircleHelper(x + w - r - 1, y + r, r, 2, c);
    drawCircleHelper(x + w - r - 1, y + h - r - 1, r, 4, c);
    drawCircleHelper(x + r, y + h - r - 1, r, 8, c);
}

void MiniCanvas::fillRoundRect(int64_t x, int64_t y, int64_t w, int64_t h, int64_t r, int32_t c) {
    if (w < 1 || h < 1) return;
    r = std::min(r, std::min(w, h) / 2);
    // Fills the columns between the two corner centres; the helpers add the ones outside. With h =
    // 10 and r = 3 delta is 3, so a column at height 3 gets 6 + 4 = 10 cells, the full side.
    fillRect(x + r, y, w - 2 * r, h, c);
    fillCircleHelper(x + w - r - 1, y + r, r, 1, h - 2 * r - 1, c);
    fillCircleHelper(x + r, y + r, r, 2, h - 2 * r - 1, c);
}

namespace {

// A quarter, rounded down: the shift of the integer form, floor in the floating one.
int64_t quarter(int64_t v) {
    return v >> 2;
}
double quarter(double v) {
    return std::floor(v / 4);
}

// The ellipse's terms reach about 4 × rx² × ry²; past 2^62 they are taken in floating point,
// where the walk still ends (x only grows in region 1, y only falls in region 2).
bool fitsInt64(int64_t rx, int64_t ry) {
    // Computed in double so that the test cannot itself overflow for large radii.
    const double a = static_cast<double>(rx) + 1;
    const double b = static_cast<double>(ry) + 1;
    return 4 * a * a * b * b < 0x1p62;
}

} // namespace

template <class N>
void MiniCanvas::ellipse(int64_t x0, int64_t y0, int64_t rx, int64_t ry, int32_t c, bool fill) {
    // Widened to N before multiplying, so the floating form never forms an integer square.
    const N a2 = static_cast<N>(rx) * static_cast<N>(rx);
    const N b2 = static_cast<N>(ry) * static_cast<N>(ry);
    int64_t x = 0;
    int64_t y = ry;
    auto four = [&] {
        putPixel(x0 + x, y0 + y, c);
        putPixel(x0 - x, y0 + y, c);
        putPixel(x0 + x, y0 - y, c);
        putPixel(x0 - x, y0 - y, c);
    };
    auto rows = [&] {
        hSpan(x0 - x, y0 + y, 2 * x + 1, c);
        hSpan(x0 - x, y0 - y, 2 * x + 1, c);
    };
    // These read x and y at the moment of the call, so the place of x++ and y-- among the updates
    // of p decides which values enter the sum.
    const auto nx = [&] { return static_cast<N>(x); };
    const auto ny = [&] { return static_cast<N>(y); };
    N p = b2 - a2 * ny() + quarter(a2);
    // Region 1, the flat part of the curve: x moves on each pass and y falls only when p >= 0.
    while (2 * b2 * nx() < 2 * a2 * ny()) {
        if (!fill) four();
        // A row is filled just before y leaves it, when x is widest. With rx = 4 and ry = 2, row 2
        // is written once, at x = 2, with 5 cells.
        if (fill && p >= 0) rows();
        x++;
        if (p < 0) {
            p += b2 + 2 * b2 * nx();
        } else {
            p += b2 + 2 * b2 * nx() - 2 * a2 * ny();
            y--;
        }
        step();
    }
    const N ex = 2 * nx() + 1;
    // Region 2 steps in y, so p is taken afresh at the midpoint (x + 1/2, y - 1). ex is 2x + 1,
    // and the quarter undoes its doubling after squaring.
    p = quarter(b2 * ex * ex) + a2 * (ny() - 1) * (ny() - 1) - a2 * b2;
    // y falls on each pass, so each one is a new row and fill needs no test of p. The row y = 0 is
    // the last.
    while (y >= 0) {
        if (fill)
            rows();
        else
            four();
        y--;
        // The midpoint is not outside the ellipse, so x moves out with this step.
        if (p <= 0) {
            p += a2 + 2 * b2 * nx() - 2 * a2 * ny();
            x++;
        } else {
            p += a2 - 2 * a2 * ny();
        }
        step();
    }
}

void MiniCanvas::drawEllipse(int64_t x0, int64_t y0, int64_t rx, int64_t ry, int32_t c) {
    ellipseOf(x0, y0, rx, ry, c, false);
}

void MiniCanvas::fillEllipse(int64_t x0, int64_t y0, int64_t rx, int64_t ry, int32_t c) {
    ellipseOf(x0, y0, rx, ry, c, true);
}

void MiniCanvas::ellipseOf(int64_t x0, int64_t y0, int64_t rx, int64_t ry, int32_t c, bool fill) {
    // A negative radius draws nothing; squaring in ellipse would otherwise hide its sign.
    if (rx < 0 || ry < 0) return;
    if (fitsInt64(rx, ry))
        ellipse<int64_t>(x0, y0, rx, ry, c, fill);
    else
        ellipse<double>(x0, y0, rx, ry, c, fill);
}

} // namespace orvek::graphics
