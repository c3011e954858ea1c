// The blit pipeline: the clip window computed once, the palette turned into pixel words once,
// and one cell loop per source kind with the operation fixed outside the loop.
#include "graphics/blit.h"

#include "graphics/mat2.h"
#include "graphics/mat2i1.h"
#include "graphics/mat2i4.h"
#include "graphics/palette.h"
#include "kernel/error.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvek::graphics {

uint32_t rgbaOver(uint32_t d, uint32_t s) noexcept {
    const uint32_t sa = s >> 24;
    if (sa == 0) return d;
    if (sa == 255) return s;
    // The 16-bit source-over rule folded into one division: a premultiplied channel never
    // exceeds its alpha, so the numerator stays within 65535 × 65535.
    const uint32_t k = 65535u - 257u * sa;
    uint32_t out = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8) {
        const uint32_t sc = (s >> shift) & 255u;
        const uint32_t dc = (d >> shift) & 255u;
        out |= ((257u * 65535u * sc + 257u * k * dc) / 16776960u) << shift;
    }
    return out;
}

namespace {

// A corner past 2^61 cannot reach an image (no matrix spans that far), and NaN reaches nothing.
bool roundedCorner(double v, int64_t& out) noexcept {
    const double r = std::round(v);
    if (!(std::fabs(r) <= 0x1p61)) return false;
    out = static_cast<int64_t>(r);
    return true;
}

} // namespace

BlitWindow blitClipWindow(
    const Pixmap& dst, double x, double y, int32_t rows, int32_t cols, int32_t cellPx) {
    BlitWindow w;
    w.cellPx = cellPx;
    const PointXY v = dst.worldToView({x, y});
    if (!roundedCorner(v.x, w.x0) || !roundedCorner(v.y, w.y0)) return w;
    const ImageRect& b = dst.image().bounds;
    const int64_t n = cellPx;
    w.minX = std::max<int64_t>(w.x0, b.min.x);
    w.minY = std::max<int64_t>(w.y0, b.min.y);
    w.maxX = std::min<int64_t>(w.x0 + int64_t {cols} * n, b.max.x);
    w.maxY = std::min<int64_t>(w.y0 + int64_t {rows} * n, b.max.y);
    if (w.minX >= w.maxX || w.minY >= w.maxY) return w;
    w.col0 = static_cast<int32_t>((w.minX - w.x0) / n);
    w.row0 = static_cast<int32_t>((w.minY - w.y0) / n);
    w.colEnd = static_cast<int32_t>(std::min<int64_t>((w.maxX - w.x0 + n - 1) / n, cols));
    w.rowEnd = static_cast<int32_t>(std::min<int64_t>((w.maxY - w.y0 + n - 1) / n, rows));
    w.ok = w.col0 < w.colEnd && w.row0 < w.rowEnd;
    return w;
}

namespace {

// The destination pixels and how a colour meets them; Stomp is fixed per loop.
template <bool Stomp> struct Sink {
    uint32_t* pixels;
    int64_t stride, minX, minY;
    uint32_t* at(int64_t x, int64_t y) const noexcept {
        return pixels + (y - minY) * stride + (x - minX);
    }
    static void put(uint32_t& p, uint32_t c) noexcept { p = Stomp ? c : rgbaOver(p, c); }
};

// The cells of the window; colorAt(flat index, word) says whether the cell is drawn. One pixel
// a cell walks a row pointer; larger cells fill their square cut to the clip.
template <bool Stomp, class ColorAt>
void blitCells(const Sink<Stomp>& s, const BlitWindow& w, int32_t cols, ColorAt colorAt) {
    const int64_t n = w.cellPx;
    for (int32_t r = w.row0; r < w.rowEnd; r++) {
        const int64_t py = w.y0 + r * n;
        const int64_t flat = int64_t {r} * cols;
        if (n == 1) {
            uint32_t* row = s.at(w.x0 + w.col0, py);
            for (int32_t c = w.col0; c < w.colEnd; c++, row++) {
                uint32_t color;
                if (colorAt(flat + c, color)) Sink<Stomp>::put(*row, color);
            }
            continue;
        }
        const int64_t y0 = std::max(py, w.minY);
        const int64_t y1 = std::min(py + n, w.maxY);
        for (int32_t c = w.col0; c < w.colEnd; c++) {
            uint32_t color;
            if (!colorAt(flat + c, color)) continue;
            const int64_t px = w.x0 + c * n;
            const int64_t x0 = std::max(px, w.minX);
            const int64_t x1 = std::min(px + n, w.maxX);
            for (int64_t yy = y0; yy < y1; yy++) {
                uint32_t* p = s.at(x0, yy);
                for (int64_t xx = x0; xx < x1; xx++)
                    Sink<Stomp>::put(*p++, color);
            }
        }
    }
}

// Palette entries as pixel words, built once per blit on the stack.
using ColorTable = std::array<uint32_t, 256>;

template <class P> const P& paletteOf(const BlitSrc& src) {
    const auto* p = src.pal().as<P>();
    if (!p) raisef("BlitSrc: unknown kind %d", static_cast<int32_t>(src.kind));
    return *p;
}

template <class P> void fillTable(const BlitSrc& src, ColorTable& t) {
    const auto colors = paletteOf<P>(src).colors();
    for (size_t i = 0; i < colors.size(); i++)
        t[i] = packPixel(colors[i]);
}

template <class M> const M& matrixOf(const BlitSrc& src) {
    const auto* m = src.mat().as<M>();
    if (!m) raisef("BlitSrc: unknown kind %d", static_cast<int32_t>(src.kind));
    return *m;
}

template <bool Stomp>
void blitKind(const Sink<Stomp>& s, const BlitSrc& src, const BlitWindow& w, bool mask) {
    ColorTable t;
    switch (src.kind) {
    case BlitSrcKind::Index1: {
        fillTable<Palette1>(src, t);
        const auto words = matrixOf<Mat2i1>(src).words();
        return blitCells(s, w, src.rowsCols().cols, [&](int64_t f, uint32_t& color) {
            const uint32_t i = (words[static_cast<size_t>(f >> 5)] >> (f & 31)) & 1u;
            color = t[i];
            return !(mask && i == 0);
        });
    }
    case BlitSrcKind::Index4: {
        fillTable<Palette4>(src, t);
        const auto words = matrixOf<Mat2i4>(src).words();
        return blitCells(s, w, src.rowsCols().cols, [&](int64_t f, uint32_t& color) {
            const uint32_t i = (words[static_cast<size_t>(f >> 3)] >> ((f & 7) * 4)) & 15u;
            color = t[i];
            return !(mask && i == 0);
        });
    }
    case BlitSrcKind::Index8: {
        fillTable<Palette8>(src, t);
        const auto cells = matrixOf<Mat2<MatElem::U8>>(src).cells();
        return blitCells(s, w, src.rowsCols().cols, [&](int64_t f, uint32_t& color) {
            const uint8_t i = cells[static_cast<size_t>(f)];
            color = t[i];
            return !(mask && i == 0);
        });
    }
    case BlitSrcKind::Color: {
        const auto cells = matrixOf<Mat2<MatElem::Color>>(src).cells();
        return blitCells(s, w, src.rowsCols().cols, [&](int64_t f, uint32_t& color) {
            const ColorFields& c = cells[static_cast<size_t>(f)];
            color = packPixel(c);
            return !(mask && c.a == 0);
        });
    }
    }
    raisef("BlitSrc: unknown kind %d", static_cast<int32_t>(src.kind));
}

} // namespace

void blitInner(Pixmap& dst, const BlitSrc* src, const BlitParams* params, double x, double y) {
    if (!src) raise("Pixmap.blit: src is nil");
    if (!params) raise("Pixmap.blit: params is nil");
    const BlitFields p = params->fields();
    if (p.cellPx < 1) raisef("Pixmap.blit.cellPx: must be >= 1, got %d", p.cellPx);
    const RowCol rc = src->rowsCols();
    const BlitWindow w = blitClipWindow(dst, x, y, rc.rows, rc.cols, p.cellPx);
    if (!w.ok) return;
    RgbaImage& img = dst.image();
    const ImagePoint m = img.bounds.min;
    const bool mask = p.mask == 1;
    if (p.op == kBlitStomp)
        blitKind(Sink<true> {img.pixels().data(), img.width(), m.x, m.y}, *src, w, mask);
    else
        blitKind(Sink<false> {img.pixels().data(), img.width(), m.x, m.y}, *src, w, mask);
}

} // namespace orvek::graphics
