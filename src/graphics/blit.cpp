// The blit pipeline: the clip window computed once, the palette turned into pixel words once,
// and one cell loop per source kind with the operation fixed outside the loop.
#include "graphics/blit.h"

#include "graphics/mat2.h"
#include "graphics/mat2i1.h"
#include "graphics/mat2i4.h"
#include "graphics/palette.h"
#include "graphics/share_lock.h"
#include "kernel/error.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace orvek::graphics {

namespace {

// One channel of source-over. The rule of one division, ⌊(257 × 65535 × s + 257 × k × d) /
// 16776960⌋ with k = 65535 − 257 × sa, is ⌊257 × t / 65280⌋ with t = 255 × s + (255 − sa) × d:
// as a premultiplied channel never exceeds its alpha, t is at most 65025, and dividing by 256
// (t + t / 256) and then by 255 keeps every step within 16 bits, so a vector lane of 16 bits
// holds a channel. Alpha 255 gives s, and alpha 0 with a colour of 0 gives d, without a test.
inline uint8_t overChannel(uint32_t s, uint32_t sa, uint32_t d) noexcept {
    const auto t = static_cast<uint16_t>(255u * s + (255u - sa) * d);
    const auto w = static_cast<uint16_t>(t + (t >> 8));
    return static_cast<uint8_t>((w + 1u + (w >> 8)) >> 8);
}

// The byte of a pixel word that holds its alpha.
constexpr size_t kAlphaByte = std::endian::native == std::endian::little ? 3 : 0;

// Source-over of one colour word onto one pixel word, byte by byte.
// The colour is premultiplied, as every palette entry and colour cell is, so alpha 0 comes with
// colour bytes of 0.
inline void overPixel(uint8_t* __restrict d, const uint8_t* __restrict s) noexcept {
    const uint32_t sa = s[kAlphaByte];
    d[0] = overChannel(s[0], sa, d[0]);
    d[1] = overChannel(s[1], sa, d[1]);
    d[2] = overChannel(s[2], sa, d[2]);
    d[3] = overChannel(s[3], sa, d[3]);
}

// On x86-64 the blend loops are also built for AVX2, taken where the processor has it: the
// baseline's SSE2 lacks the byte shuffles that spread a pixel's alpha over its channels. The
// choice is made by a resolver that runs before the thread sanitizer's run time is set up, which
// it cannot survive, so that build has the baseline only.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define ORVEK_BLEND_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVEK_BLEND_CLONES
#endif

// Source-over of n colour words onto n pixel words, with no branch: the form the compiler
// turns into vector code where the target has a vector unit.
ORVEK_BLEND_CLONES
void overRow(uint32_t* __restrict dst, const uint32_t* __restrict src, size_t n) noexcept {
    auto* d = reinterpret_cast<uint8_t*>(dst);
    const auto* s = reinterpret_cast<const uint8_t*>(src);
    for (size_t i = 0; i < 4 * n; i += 4)
        overPixel(d + i, s + i);
}

// The colours of a row's cells are gathered in pieces of this many into a buffer on the stack,
// which a blend then lays over the row in one pass.
constexpr size_t kBlendPiece = 256;

// The same over a whole piece: with its length known, even GCC's cheapest vectoriser model (the
// one of -O2) takes the loop, having no remainder to leave to scalar code.
ORVEK_BLEND_CLONES
void overPiece(uint32_t* __restrict dst, const uint32_t* __restrict src) noexcept {
    auto* d = reinterpret_cast<uint8_t*>(dst);
    const auto* s = reinterpret_cast<const uint8_t*>(src);
    for (size_t i = 0; i < 4 * kBlendPiece; i += 4)
        overPixel(d + i, s + i);
}

// Source-over of one colour onto a run of n pixels.
ORVEK_BLEND_CLONES
void overRun(uint32_t* __restrict dst, uint32_t color, size_t n) noexcept {
    auto* d = reinterpret_cast<uint8_t*>(dst);
    uint8_t s[4];
    std::memcpy(s, &color, 4);
    const uint32_t sa = s[kAlphaByte];
    for (size_t i = 0; i < 4 * n; i += 4) {
        d[i] = overChannel(s[0], sa, d[i]);
        d[i + 1] = overChannel(s[1], sa, d[i + 1]);
        d[i + 2] = overChannel(s[2], sa, d[i + 2]);
        d[i + 3] = overChannel(s[3], sa, d[i + 3]);
    }
}

// Source-over of n colour cells onto n pixel words, reading each cell's premultiplied bytes
// where they lie rather than gathering them into words first.
ORVEK_BLEND_CLONES
void overCells(uint32_t* __restrict dst, const ColorFields* __restrict src, size_t n) noexcept {
    auto* d = reinterpret_cast<uint8_t*>(dst);
    constexpr bool kLittle = kAlphaByte == 3;
    for (size_t i = 0; i < n; i++) {
        const ColorFields& c = src[i];
        const uint8_t s[4] = {kLittle ? c.bp : c.ap, kLittle ? c.gp : c.rp, kLittle ? c.rp : c.gp,
            kLittle ? c.ap : c.bp};
        overPixel(d + 4 * i, s);
    }
}

#undef ORVEK_BLEND_CLONES

} // namespace

// A word of alpha 0 keeps the pixel whatever its other bytes hold, as the rule says.
uint32_t rgbaOver(uint32_t d, uint32_t s) noexcept {
    if ((s >> 24) == 0) return d;
    uint32_t out = d;
    overRow(&out, &s, 1);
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
    static void run(uint32_t* p, uint32_t c, size_t n) noexcept {
        if constexpr (Stomp)
            std::fill_n(p, n, c);
        else
            overRun(p, c, n);
    }
};

// The cells of the window; colorAt(flat index, word) says whether the cell is drawn. One pixel
// a cell walks a row pointer (a blend gathers the colours first, a cell not drawn being the
// transparent word, which leaves its pixel as it was); larger cells fill their square cut to
// the clip.
template <bool Stomp, class ColorAt>
void blitCells(const Sink<Stomp>& s, const BlitWindow& w, int32_t cols, ColorAt colorAt) {
    const int64_t n = w.cellPx;
    for (int32_t r = w.row0; r < w.rowEnd; r++) {
        const int64_t py = w.y0 + r * n;
        const int64_t flat = int64_t {r} * cols;
        if (n == 1 && Stomp) {
            uint32_t* row = s.at(w.x0 + w.col0, py);
            for (int32_t c = w.col0; c < w.colEnd; c++, row++) {
                uint32_t color;
                if (colorAt(flat + c, color)) *row = color;
            }
            continue;
        }
        if (n == 1) {
            uint32_t* row = s.at(w.x0 + w.col0, py);
            std::array<uint32_t, kBlendPiece> piece;
            constexpr auto kPiece = static_cast<int32_t>(kBlendPiece);
            for (int32_t c = w.col0; c < w.colEnd; c += kPiece) {
                const int32_t k = std::min(kPiece, w.colEnd - c);
                for (int32_t j = 0; j < k; j++) {
                    uint32_t color;
                    piece[static_cast<size_t>(j)] = colorAt(flat + c + j, color) ? color : 0;
                }
                if (k == kPiece)
                    overPiece(row, piece.data());
                else
                    overRow(row, piece.data(), static_cast<size_t>(k));
                row += k;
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
            for (int64_t yy = y0; yy < y1; yy++)
                Sink<Stomp>::run(s.at(x0, yy), color, static_cast<size_t>(x1 - x0));
        }
    }
}

// Palette entries as pixel words, built once per blit on the stack.
using ColorTable = std::array<uint32_t, 256>;

// A source's matrix or palette as the kind's record; the kind's fault for anything else.
template <class T> const T& partOf(const Value& v, BlitSrcKind kind) {
    const auto* p = v.as<T>();
    if (!p) raisef("BlitSrc: unknown kind %d", static_cast<int32_t>(kind));
    return *p;
}

template <class P> void fillTable(const Value& pal, BlitSrcKind kind, ColorTable& t) {
    partOf<P>(pal, kind).readColors([&t](auto colors) {
        for (size_t i = 0; i < colors.size(); i++)
            t[i] = packPixel(colors[i]);
    });
}

// The cell loop of the source's kind over the parts it had when the blit began; the caller holds
// the locks of the pixmap and the matrix.
template <bool Stomp>
void blitKind(const Sink<Stomp>& s, BlitSrcKind kind, const BlitSrcParts& src, const BlitWindow& w,
    bool mask) {
    ColorTable t;
    const int32_t cols = src.shape.cols;
    switch (kind) {
    case BlitSrcKind::Index1: {
        fillTable<Palette1>(src.pal, kind, t);
        const auto words = partOf<Mat2i1>(src.mat, kind).words();
        return blitCells(s, w, cols, [&](int64_t f, uint32_t& color) {
            const uint32_t i = (words[static_cast<size_t>(f >> 5)] >> (f & 31)) & 1u;
            color = t[i];
            return !(mask && i == 0);
        });
    }
    case BlitSrcKind::Index4: {
        fillTable<Palette4>(src.pal, kind, t);
        const auto words = partOf<Mat2i4>(src.mat, kind).words();
        return blitCells(s, w, cols, [&](int64_t f, uint32_t& color) {
            const uint32_t i = (words[static_cast<size_t>(f >> 3)] >> ((f & 7) * 4)) & 15u;
            color = t[i];
            return !(mask && i == 0);
        });
    }
    case BlitSrcKind::Index8: {
        fillTable<Palette8>(src.pal, kind, t);
        const auto cells = partOf<Mat2<MatElem::U8>>(src.mat, kind).cells();
        return blitCells(s, w, cols, [&](int64_t f, uint32_t& color) {
            const uint8_t i = cells[static_cast<size_t>(f)];
            color = t[i];
            return !(mask && i == 0);
        });
    }
    case BlitSrcKind::Color: {
        const auto cells = partOf<Mat2<MatElem::Color>>(src.mat, kind).cells();
        // A colour of alpha 0 has every premultiplied byte 0, so blending it changes nothing
        // and the mask need not be asked.
        if (!Stomp && w.cellPx == 1) {
            for (int32_t r = w.row0; r < w.rowEnd; r++) {
                overCells(s.at(w.x0 + w.col0, w.y0 + r), cells.data() + int64_t {r} * cols + w.col0,
                    static_cast<size_t>(w.colEnd - w.col0));
            }
            return;
        }
        return blitCells(s, w, cols, [&](int64_t f, uint32_t& color) {
            const ColorFields& c = cells[static_cast<size_t>(f)];
            color = packPixel(c);
            return !(mask && c.a == 0);
        });
    }
    }
    raisef("BlitSrc: unknown kind %d", static_cast<int32_t>(kind));
}

} // namespace

void blitInner(Pixmap& dst, const BlitSrc* src, const BlitParams* params, double x, double y) {
    if (!src) raise("Pixmap.blit: src is nil");
    if (!params) raise("Pixmap.blit: params is nil");
    const BlitFields p = params->fields();
    if (p.cellPx < 1) raisef("Pixmap.blit.cellPx: must be >= 1, got %d", p.cellPx);
    // The matrix and palette are read once and held: another pip may give the source new ones
    // meanwhile, and the window must fit the matrix the cells are read from.
    const BlitSrcParts parts = src->parts();
    const BlitWindow w = blitClipWindow(dst, x, y, parts.shape.rows, parts.shape.cols, p.cellPx);
    if (!w.ok) return;
    const StoreHold held({&dst.storeLock(), storeLockOf(parts.mat)});
    RgbaImage& img = dst.image();
    const ImagePoint m = img.bounds.min;
    const bool mask = p.mask == 1;
    if (p.op == kBlitStomp)
        blitKind(
            Sink<true> {img.pixels().data(), img.width(), m.x, m.y}, src->kind, parts, w, mask);
    else
        blitKind(
            Sink<false> {img.pixels().data(), img.width(), m.x, m.y}, src->kind, parts, w, mask);
}

} // namespace orvek::graphics
