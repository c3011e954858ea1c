// The pixmap's addressing, its writes and its reading back into a colour matrix.
#include "graphics/pixmap.h"

#include "graphics/graphics_memory.h"
#include "kernel/builtin_catalog.h"
#include "kernel/error.h"

#include <algorithm>

namespace orvek::graphics {

// Backs a raster of premultiplied 0xAARRGGBB words: make allocates it, put, putFlat and fill pack
// colours into it, and toMat2C unpacks each word through colorFromPixel. Single-pixel writes get a
// range-checked, row-major index before they take the image's store lock, while fill and toMat2C
// hold that lock for their whole pass. The view origin is separate state under its own lock and
// plays no part in pixel addressing.
ColorFields colorFromPixel(uint32_t px) noexcept {
    const auto a = static_cast<uint8_t>(px >> 24);
    const auto r = static_cast<uint8_t>(px >> 16);
    const auto g = static_cast<uint8_t>(px >> 8);
    const auto b = static_cast<uint8_t>(px);
    ColorFields c {0, 0, 0, a, r, g, b, a};
    if (a == 255) {
        c.r = r, c.g = g, c.b = b;
    } else if (a != 0) {
        // The quotient fits a byte only while the component is no larger than its alpha. With a =
        // 128 and r = 64, 64 * 255 / 128 truncates to 127. Alpha 0 skips the division and leaves
        // the straight components at 0.
        c.r = static_cast<uint8_t>(r * 255 / a);
        c.g = static_cast<uint8_t>(g * 255 / a);
        c.b = static_cast<uint8_t>(b * 255 / a);
    }
    return c;
}

uint32_t RgbaImage::at(int32_t x, int32_t y) const noexcept {
    if (x < bounds.min.x || x >= bounds.max.x || y < bounds.min.y || y >= bounds.max.y) return 0;
    const auto row = static_cast<size_t>(y - bounds.min.y);
    return pixels_[row * static_cast<size_t>(width()) + static_cast<size_t>(x - bounds.min.x)];
}

Ref<Pixmap> Pixmap::make(int32_t rows, int32_t cols) {
    // A negative size extends the bounds below zero instead of failing: cols = -3 and rows = 2
    // give x from -3 to 0 and y from 0 to 2, so a width of 3 and a height of 2.
    const ImageRect b {
        {std::min(cols, 0), std::min(rows, 0)}, {std::max(cols, 0), std::max(rows, 0)}};
    const int32_t w = b.max.x - b.min.x;
    const int32_t h = b.max.y - b.min.y;
    // The product is taken in 64 bits first: in a 32-bit process it could wrap into a small one.
    requireAllocatable(static_cast<uint64_t>(w) * static_cast<uint64_t>(h), sizeof(uint32_t));
    std::vector<uint32_t> px(static_cast<size_t>(w) * static_cast<size_t>(h), 0u);
    auto img = makeRef<RgbaImage>(b, std::move(px));
    auto params = makeRef<BlitParams>(BlitFields {0, kBlitStomp, 1});
    return Ref<Pixmap>(new Pixmap(std::move(img), std::move(params)));
}

void Pixmap::setViewOrigin(PointXY p) noexcept {
    ShareGuard g(originLock_);
    // The zero origin is stored as no origin, and viewOrigin turns that back into (0, 0), so
    // callers see no difference.
    if (p.x == 0 && p.y == 0)
        origin_.reset();
    else
        origin_ = p;
}

PointXY Pixmap::viewOrigin() const noexcept {
    ShareGuard g(originLock_);
    return origin_.value_or(PointXY {});
}

PointXY Pixmap::worldToView(PointXY p) const noexcept {
    return WorldToView {viewOrigin()}(p);
}

PointXY Pixmap::viewToWorld(PointXY p) const noexcept {
    const PointXY o = viewOrigin();
    return {p.x + o.x, p.y + o.y};
}

// Rows and columns count from 0 at the top left of the grid, even where the image's bounds start
// below zero.
size_t Pixmap::pixelIndex(int32_t row, int32_t col) const {
    const int32_t r = rows();
    const int32_t c = cols();
    if (row < 0 || row >= r || col < 0 || col >= c)
        raisef("Pixmap: index (%d,%d) out of range [0,%d)×[0,%d)", row, col, r, c);
    return static_cast<size_t>(row) * static_cast<size_t>(c) + static_cast<size_t>(col);
}

size_t Pixmap::pixelIndexFlat(int32_t i) const {
    // The count is taken in 64 bits because a product such as 65536 * 65536 does not fit in 32.
    const int64_t n = int64_t {rows()} * cols();
    if (i < 0 || i >= n) raisef("Pixmap: flat index %d out of range [0,%d)", i, n);
    return static_cast<size_t>(i);
}

void Pixmap::put(int32_t row, int32_t col, const ColorFields& c) {
    // The index is checked before the lock is taken, so a range error raises with no lock held.
    // The reference stays good meanwhile because the pixel store is never resized.
    uint32_t& px = image_->pixels()[pixelIndex(row, col)];
    const ShareHold held(storeLock());
    px = packPixel(c);
}

void Pixmap::putFlat(int32_t i, const ColorFields& c) {
    uint32_t& px = image_->pixels()[pixelIndexFlat(i)];
    const ShareHold held(storeLock());
    px = packPixel(c);
}

void Pixmap::fill(const ColorFields& c) {
    ShareHold g(storeLock());
    auto px = image_->pixels();
    std::fill(px.begin(), px.end(), packPixel(c));
}

Ref<Mat2C> Pixmap::toMat2C() const {
    // The matrix is made before the lock is taken, so a failed allocation or an empty shape never
    // raises with the store held.
    Ref<Mat2C> m = newMat2C(rows(), cols());
    ShareHold g(storeLock());
    auto px = image_->pixels();
    auto cells = m->cells();
    for (size_t i = 0; i < px.size(); i++)
        cells[i] = colorFromPixel(px[i]);
    return m;
}

Type* Pixmap::orvekType() const {
    return builtinType(BuiltinType::Pixmap);
}

} // namespace orvek::graphics
