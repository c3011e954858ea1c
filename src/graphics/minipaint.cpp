// The mini painter's record, its one clipping write, spans, rectangles, lines and triangles.
#include "graphics/minipaint.h"

#include "graphics/mat2.h"
#include "graphics/mat2i1.h"
#include "graphics/mat2i4.h"
#include "kernel/builtin_catalog.h"
#include "kernel/error.h"
#include "kernel/task.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace orvek::graphics {

// Refuses a null source and the kinds a MiniCanvas cannot write, so a painter made here starts
// with a source of a palette kind.
Ref<Minipaint> Minipaint::make(const Ref<BlitSrc>& src) {
    if (!src) raise("Minipaint.new: blitSrc required");
    if (src->kind == BlitSrcKind::Color)
        raise("Minipaint.new: BlitSrcC / full color not supported");
    const auto k = static_cast<int32_t>(src->kind);
    if (k < 0 || k > 2) raisef("Minipaint.new: unknown BlitSrc kind %d", k);
    return Ref<Minipaint>(new Minipaint(src));
}

Type* Minipaint::orvekType() const {
    return builtinType(BuiltinType::Minipaint);
}

// Members are initialised in the order the class declares them, not in the order written here.
// held_ takes its lock from target_.mat, so target_ has to stay declared before it, and the body
// then reads the matrix with the lock held.
MiniCanvas::MiniCanvas(Minipaint& mp, const RunFrame* frame)
    : mp_(mp)
    , frame_(frame)
    , kind_(mp.blitSrc()->kind)
    , target_(mp.blitSrc()->parts())
    , held_({storeLockOf(target_.mat), nullptr}) {
    rows_ = target_.shape.rows;
    cols_ = target_.shape.cols;
    const Value& m = target_.mat;
    // The kind picks which one of the three cell pointers is looked up; putPixel switches on the
    // same kind_ to choose the pointer it writes through.
    if (kind_ == BlitSrcKind::Index1) bits_ = m.as<Mat2i1>();
    if (kind_ == BlitSrcKind::Index4) nibbles_ = m.as<Mat2i4>();
    if (kind_ == BlitSrcKind::Index8) {
        // A bare pointer into the matrix's cells, usable just while target_ and held_ live.
        if (auto* u8 = m.as<Mat2<MatElem::U8>>()) bytes_ = u8->cells().data();
    }
}

// A radius of 2^30 takes minutes; a break must still reach it within a second.
void MiniCanvas::step() {
    // The low 16 bits are zero once in 65,536 steps, and other calls return here. The counter may
    // wrap, since 2^32 is a multiple of 65,536.
    if ((++steps_ & 0xFFFFu) != 0) return;
    if (frame_ && frame_->breakRequested()) raise("Minipaint: drawing interrupted");
}

void MiniCanvas::putPixel(int64_t x, int64_t y, int32_t c) {
    // Clipping comes before the checks of c, so a bad index raises only when its cell is on the
    // surface. It also makes the narrowing to 32 bits below lossless.
    if (x < 0 || y < 0 || x >= cols_ || y >= rows_) return;
    const auto r = static_cast<int32_t>(y);
    const auto col = static_cast<int32_t>(x);
    switch (kind_) {
    case BlitSrcKind::Index1:
        return bits_->put(r, col, c);
    case BlitSrcKind::Index4:
        // Checked ahead of put, whose own check would raise a message that names Mat2i4 instead of
        // the painter.
        if (c < 0 || c > 15)
            raisef("Minipaint.putPixel: index %d out of range 0..15 for Mat2i4", c);
        return nibbles_->put(r, col, c);
    case BlitSrcKind::Index8:
        if (c < 0 || c > 255)
            raisef("Minipaint.putPixel: index %d out of range 0..255 for Mat2u8", c);
        // Row-major offset in 64 bits. This store takes no lock itself and relies on held_.
        bytes_[y * cols_ + x] = static_cast<uint8_t>(c);
        return;
    case BlitSrcKind::Color:
        break;
    }
    // Reached by the Color kind and by a kind outside the enum.
    raisef("Minipaint.putPixel: unsupported kind %d", static_cast<int32_t>(kind_));
}

// Spans are cut to the surface before the loop: the cells written, and the first cell that
// would fault, are those of the whole span.
void MiniCanvas::vSpan(int64_t x, int64_t y, int64_t h, int32_t c) {
    if (h < 1 || x < 0 || x >= cols_) return;
    // The end is taken from the uncut y: y = -3 with h = 5 ends at row 2, so rows 0 and 1 are
    // written. Cutting y first without shortening h would draw too far down.
    const int64_t end = std::min(y + h, rows_);
    for (int64_t yy = std::max<int64_t>(y, 0); yy < end; yy++)
        putPixel(x, yy, c);
}

void MiniCanvas::hSpan(int64_t x, int64_t y, int64_t w, int32_t c) {
    // The same cut as vSpan with the axes exchanged: a row off the surface or an empty width
    // writes nothing.
    if (w < 1 || y < 0 || y >= rows_) return;
    const int64_t end = std::min(x + w, cols_);
    for (int64_t xx = std::max<int64_t>(x, 0); xx < end; xx++)
        putPixel(xx, y, c);
}

void MiniCanvas::fillRect(int64_t x, int64_t y, int64_t w, int64_t h, int32_t c) {
    if (w < 1 || h < 1) return;
    // Cuts the columns here and leaves the rows to vSpan, so the work is bounded by the surface
    // and not by w × h.
    const int64_t end = std::min(x + w, cols_);
    for (int64_t xx = std::max<int64_t>(x, 0); xx < end; xx++)
        vSpan(xx, y, h, c);
}

void MiniCanvas::drawRect(int64_t x, int64_t y, int64_t w, int64_t h, int32_t c) {
    if (w < 1 || h < 1) return;
    // The edges share their corner cells, and with h = 1 or w = 1 two edges coincide; those cells
    // just get the same index again.
    hSpan(x, y, w, c);
    hSpan(x, y + h - 1, w, c);
    vSpan(x, y, h, c);
    vSpan(x + w - 1, y, h, c);
}

void MiniCanvas::drawLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t c) {
    // Both end points belong to the line, hence the + 1: rows 2 to 5 are 4 cells. A single point
    // also ends here, with length 1.
    if (x0 == x1) return vSpan(x0, std::min(y0, y1), std::abs(y1 - y0) + 1, c);
    if (y0 == y1) return hSpan(std::min(x0, x1), y0, std::abs(x1 - x0) + 1, c);
    writeLine(x0, y0, x1, y1, c);
}

void MiniCanvas::writeLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t c) {
    // Walking along the longer axis moves one cell per step and leaves no gaps. A steep line has
    // its axes swapped here and swapped back at each putPixel.
    const bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
    if (steep) {
        std::swap(x0, y0);
        std::swap(x1, y1);
    }
    // The loop only counts x upwards, so the ends are put in order; ystep then carries the
    // direction of y.
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const int64_t dx = x1 - x0;
    const int64_t dy = std::abs(y1 - y0);
    const int64_t ystep = y0 < y1 ? 1 : -1;
    // Starting at half of dx centres the steps in y. From (0,0) to (4,2), err starts at 2 and the
    // cells are (0,0), (1,0), (2,1), (3,1), (4,2).
    int64_t err = dx / 2;
    for (int64_t x = x0, y = y0; x <= x1; x++) {
        if (steep)
            putPixel(y, x, c);
        else
            putPixel(x, y, c);
        err -= dy;
        if (err < 0) {
            y += ystep;
            err += dx;
        }
        // The walk covers the whole line, cells off the surface included, so a long one must stay
        // interruptible.
        step();
    }
}

void MiniCanvas::drawTriangle(
    int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int32_t c) {
    drawLine(x0, y0, x1, y1, c);
    drawLine(x1, y1, x2, y2, c);
    drawLine(x2, y2, x0, y0, c);
}

namespace {

// The slopes' running sums reach |dx| × |dy|: exact in 64 bits up to 2^62, beyond that taken
// in floating point (a result the 32-bit original never had).
int64_t spanEnd(int64_t x, int64_t sum, int64_t d) {
    // Integer division cuts towards zero, and the floating overload truncates to match: a sum of
    // -7 over 2 moves x by -3 in both.
    return x + sum / d;
}
int64_t spanEnd(int64_t x, double sum, int64_t d) {
    return x + static_cast<int64_t>(std::trunc(sum / static_cast<double>(d)));
}

} // namespace

void MiniCanvas::fillTriangle(
    int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int32_t c) {
    // Three exchanges sort the corners so that y0 <= y1 <= y2, which triangleSpans needs for its
    // row ranges and divisors.
    if (y0 > y1) std::swap(x0, x1), std::swap(y0, y1);
    if (y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
    if (y0 > y1) std::swap(x0, x1), std::swap(y0, y1);
    // All corners on one row: dy02 would be 0 as a divisor, so the row is drawn as one span. For x
    // of 2, 9 and 5 it starts at 2 and is 8 wide.
    if (y0 == y2) {
        const int64_t a = std::min({x0, x1, x2});
        return hSpan(a, y0, std::max({x0, x1, x2}) - a + 1, c);
    }
    const std::array<int64_t, 6> v {x0, y0, x1, y1, x2, y2};
    // The widest edge times the full height bounds the sums in triangleSpans. It is computed in
    // double because the integer product could itself overflow.
    const double big = std::max(std::abs(static_cast<double>(x2 - x0)),
                           std::max(std::abs(static_cast<double>(x1 - x0)),
                               std::abs(static_cast<double>(x2 - x1))))
        * static_cast<double>(y2 - y0);
    if (big < 0x1p62)
        triangleSpans<int64_t>(v, c);
    else
        triangleSpans<double>(v, c);
}

// Rows above or below the surface draw nothing, so the walk starts at the first visible row
// with the sums that row would have had, and stops after the last.
template <class N> void MiniCanvas::triangleSpans(const std::array<int64_t, 6>& v, int32_t c) {
    const auto [x0, y0, x1, y1, x2, y2] = v;
    const int64_t dx01 = x1 - x0, dy01 = y1 - y0, dx02 = x2 - x0, dy02 = y2 - y0;
    const int64_t dx12 = x2 - x1, dy12 = y2 - y1;
    // Row y1 goes to the lower loop unless the bottom is flat. With a flat top the upper loop has
    // no rows, so dy01 = 0 is never a divisor.
    const int64_t last = y1 == y2 ? y1 : y1 - 1;
    const int64_t bottom = std::min(y2, rows_ - 1);
    int64_t y = std::max<int64_t>(y0, 0);
    // The two edges may come in either order, so they are sorted; both end cells are part of the
    // span.
    auto span = [&](int64_t a, int64_t b) {
        if (a > b) std::swap(a, b);
        hSpan(a, y, b - a + 1, c);
    };
    for (; y <= std::min(last, bottom); y++) {
        // Each row's sums are computed from its distance to the corner, not carried over from the
        // row above, so the start row can be any. For (0,0), (4,2), (0,4), row 1 gives 4 / 2 = 2
        // and 0, the span 0 to 2.
        const N sa = static_cast<N>(dx01) * static_cast<N>(y - y0);
        const N sb = static_cast<N>(dx02) * static_cast<N>(y - y0);
        span(spanEnd(x0, sa, dy01), spanEnd(x0, sb, dy02));
    }
    // Normally this is row y1, or 0 if that lies above the surface. With a flat bottom it is past
    // y2, so the lower loop does not run and dy12 = 0 is never a divisor.
    y = std::max({y, last + 1, int64_t {0}});
    for (; y <= bottom; y++) {
        const N sa = static_cast<N>(dx12) * static_cast<N>(y - y1);
        const N sb = static_cast<N>(dx02) * static_cast<N>(y - y0);
        span(spanEnd(x1, sa, dy12), spanEnd(x0, sb, dy02));
    }
}

template void MiniCanvas::triangleSpans<int64_t>(const std::array<int64_t, 6>&, int32_t);
template void MiniCanvas::triangleSpans<double>(const std::array<int64_t, 6>&, int32_t);

} // namespace orvek::graphics
