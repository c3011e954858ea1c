// Reading a tile's pixels as premultiplied words where they lie: pixmap words as they are,
// colour cells by their premultiplied bytes, the common picture models a row at a time and the
// others through the picture's own 16-bit reading.
#include "graphics/tile_view.h"

#include "graphics/graphics_memory.h"
#include "graphics/image.h"
#include "graphics/mat2c.h"
#include "graphics/pixmap.h"

#include <algorithm>
#include <cstring>

namespace orvek::graphics {

namespace {

// The % operator takes the sign of its left operand, so a negative remainder is moved up by one m:
// -1 with m 8 gives -1, then 7. m must be positive.
int64_t floorMod(int64_t a, int64_t m) noexcept {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

uint32_t opaqueWord(uint8_t r, uint8_t g, uint8_t b) noexcept {
    return 0xff000000u | (uint32_t {r} << 16) | (uint32_t {g} << 8) | b;
}

// n pixels of row y of a picture from column x, both counted from its top-left corner.
void readImageRun(const Image& img, int32_t x, int32_t y, int32_t n, uint32_t* out) noexcept {
    // The caller counts from the picture's corner, but row() and at16() take the picture's own
    // coordinates, whose bounds need not start at 0.
    const int32_t row = img.bounds.min.y + y;
    const uint8_t* p = img.row(row) + static_cast<size_t>(x) * bytesPerPixel(img.model);
    switch (img.model) {
    case ColorModel::RGBA:
        for (int32_t i = 0; i < n; i++, p += 4)
            out[i]
                = (uint32_t {p[3]} << 24) | (uint32_t {p[0]} << 16) | (uint32_t {p[1]} << 8) | p[2];
        return;
    case ColorModel::YCbCr:
        for (int32_t i = 0; i < n; i++, p += 3)
            out[i] = opaqueWord(p[0], p[1], p[2]);
        return;
    case ColorModel::Gray:
        for (int32_t i = 0; i < n; i++)
            out[i] = opaqueWord(p[i], p[i], p[i]);
        return;
    default:
        for (int32_t i = 0; i < n; i++) {
            // Each 16-bit channel keeps its high byte, so 0xABCD becomes 0xAB.
            const Rgba16 c = img.at16(img.bounds.min.x + x + i, row);
            out[i] = ((c.a >> 8) << 24) | ((c.r >> 8) << 16) | ((c.g >> 8) << 8) | (c.b >> 8);
        }
        return;
    }
}

} // namespace

TileView TileView::of(const Value& v) {
    TileView t;
    if (const auto* img = v.as<Image>()) {
        t.image_ = img;
        t.width_ = img->width();
        t.height_ = img->height();
    } else if (const auto* pm = v.as<Pixmap>()) {
        t.words_ = pm->image().pixels().data();
        t.width_ = pm->cols();
        t.height_ = pm->rows();
    } else if (const auto* m = v.as<Mat2C>()) {
        t.cells_ = m->cells().data();
        t.width_ = m->shape.cols;
        t.height_ = m->shape.rows;
    } else {
        return t;
    }
    // The pointers set above borrow the value's storage, so the view holds the value as well. A
    // value of another kind returns earlier, with no source and no owner.
    t.owner_ = v;
    return t;
}

TileView TileView::of(std::shared_ptr<const TilePixels> pixels) {
    TileView t;
    // Taken before the move below empties the parameter; the buffer belongs to the shared object
    // and stays where it is. The pointer must not be null.
    t.words_ = pixels->pixels.data();
    t.width_ = pixels->width;
    t.height_ = pixels->height;
    t.copy_ = std::move(pixels);
    return t;
}

uint32_t TileView::wordAt(int32_t x, int32_t y) const noexcept {
    // readRun writes nothing when the view has no source, so the zero here is what such a view
    // yields.
    uint32_t w = 0;
    readRun(x, y, 1, &w);
    return w;
}

// Nothing is clipped here: the caller keeps x, y and the n pixels inside one row of the tile.
void TileView::readRun(int32_t x, int32_t y, int32_t n, uint32_t* out) const noexcept {
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
    if (words_) {
        std::memcpy(out, words_ + at, static_cast<size_t>(n) * sizeof(uint32_t));
    } else if (cells_) {
        for (int32_t i = 0; i < n; i++)
            out[i] = packPixel(cells_[at + static_cast<size_t>(i)]);
    } else if (image_) {
        readImageRun(*image_, x, y, n, out);
    }
}

void TileView::readRepeated(int64_t x, int64_t y, int32_t n, uint32_t* out) const noexcept {
    if (n <= 0) return;
    // Comes before the modulo below, which would divide by zero for a zero width or height.
    if (empty()) {
        std::fill_n(out, n, 0u);
        return;
    }
    const auto ty = static_cast<int32_t>(floorMod(y, height_));
    const auto tx = static_cast<int32_t>(floorMod(x, width_));
    // One period is read from the tile; the rest is copied from it, doubling each time.
    int32_t done = std::min(n, width_ - tx);
    // With width 5, x = -2 and n = 12, tx is 3: columns 3 and 4 are read, then 0 to 2, and the
    // loop copies 5 and then 2 words.
    readRun(tx, ty, done, out);
    const int32_t wrapped = std::min(n - done, tx);
    readRun(0, ty, wrapped, out + done);
    done += wrapped;
    // Entered only once a whole period is in place, so done is a multiple of the width and each
    // copy from the start stays in phase. k never exceeds done, so the ranges memcpy gets don't
    // overlap.
    while (done < n) {
        const int32_t k = std::min(done, n - done);
        std::memcpy(out + done, out, static_cast<size_t>(k) * sizeof(uint32_t));
        done += k;
    }
}

std::shared_ptr<TilePixels> TileView::copy() const {
    const auto w = static_cast<size_t>(std::max(width_, 0));
    const auto h = static_cast<size_t>(std::max(height_, 0));
    // The size is checked in 64 bits before anything is allocated.
    requireAllocatable(uint64_t {w} * h, sizeof(uint32_t));
    auto t = std::make_shared<TilePixels>();
    t->width = width_;
    t->height = height_;
    t->pixels.resize(w * h);
    for (size_t y = 0; y < h; y++)
        readRun(0, static_cast<int32_t>(y), width_, t->pixels.data() + y * w);
    return t;
}

} // namespace orvek::graphics
