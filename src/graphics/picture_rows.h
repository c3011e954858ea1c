// A picture as the encoders read it, one row at a time and without a copy of its pixels: a
// decoded picture's own rows, or a pixmap's or colour matrix's rows turned into premultiplied
// 8-bit RGBA bytes one at a time in a buffer of one row.
#pragma once

#include "graphics/image.h"
#include "graphics/mat2c.h"

#include <cstdint>
#include <vector>

namespace orvek::graphics {

class RgbaImage;

class PictureRows {
public:
    explicit PictureRows(const Image& img) noexcept;
    // The two read as the RGBA model; their row buffer is made here, so row never allocates.
    explicit PictureRows(const RgbaImage& px);
    explicit PictureRows(const Mat2C& m);

    ColorModel model() const noexcept { return model_; }
    ImageRect bounds() const noexcept { return bounds_; }
    int32_t width() const noexcept { return bounds_.max.x - bounds_.min.x; }
    int32_t height() const noexcept { return bounds_.max.y - bounds_.min.y; }
    // A decoded palette picture's colours; empty for the others.
    const std::vector<ColorFields>& palette() const noexcept;

    // The stored bytes of row y (image coordinates) in the model's form, valid until the next
    // call: the picture's own for a decoded one.
    const uint8_t* row(int32_t y) noexcept;
    // The premultiplied 16-bit components of the pixel i places into a row that row gave.
    Rgba16 at16(const uint8_t* row, int32_t i) const noexcept {
        return pixel16(model_, row + static_cast<size_t>(i) * pixelBytes_, palette());
    }
    // Whether every pixel is opaque: one pass over the rows.
    bool opaque() noexcept;
    // The highest palette index a pixel of a palette picture holds; -1 for one without pixels.
    int32_t highestIndex() noexcept;

private:
    const Image* img_ = nullptr;
    const RgbaImage* pixmap_ = nullptr;
    const Mat2C* mat_ = nullptr;
    ColorModel model_;
    ImageRect bounds_;
    size_t pixelBytes_;
    std::vector<uint8_t> buf_;
};

} // namespace orvek::graphics
