// Pictures as the codecs see them: a decoded file keeps its colour model, and pixmaps and
// colour matrices are read as premultiplied 8-bit RGBA. Every pixel reads as the premultiplied
// 16-bit components, the one form the conversions share.
#pragma once

#include "graphics/color.h"
#include "graphics/geometry.h"
#include "graphics/graphics_memory.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::graphics {

// The colour models a picture may have; RGBA is premultiplied, NRGBA straight.
enum class ColorModel : uint8_t { RGBA, NRGBA, YCbCr, Gray, Gray16, Palette, RGBA16, NRGBA16 };
std::string_view modelName(ColorModel m) noexcept;
// Bytes of one pixel in the model's storage (a palette picture keeps one index).
int32_t bytesPerPixel(ColorModel m) noexcept;

// A picture: bounds (max exclusive), the model and its pixel bytes, row by row. 16-bit samples
// are big-endian, as in the files; a colour JPEG is kept as the RGB bytes its decoder gives.
class Image final : public Object {
public:
    // Zero pixels; more than the machine could hold throw std::bad_alloc.
    Image(ColorModel m, ImageRect b);
    const ColorModel model;
    const ImageRect bounds;
    int32_t width() const noexcept { return bounds.max.x - bounds.min.x; }
    int32_t height() const noexcept { return bounds.max.y - bounds.min.y; }
    // Straight colours of a palette picture; an index past them reads as opaque black.
    std::vector<ColorFields> palette;
    std::vector<uint8_t, LargeBlockAllocator<uint8_t>> pix;
    uint8_t* row(int32_t y) noexcept { return pix.data() + rowOffset(y); }
    const uint8_t* row(int32_t y) const noexcept { return pix.data() + rowOffset(y); }
    // The premultiplied 16-bit components of pixel (x, y) in image coordinates.
    Rgba16 at16(int32_t x, int32_t y) const noexcept;

    static constexpr std::string_view kTypeName = "Image";
    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    size_t rowOffset(int32_t y) const noexcept {
        return static_cast<size_t>(y - bounds.min.y) * static_cast<size_t>(width())
            * static_cast<size_t>(bytesPerPixel(model));
    }
};

// The premultiplied 16-bit components of the pixel whose stored bytes start at p, in model m
// (a palette index through the palette).
Rgba16 pixel16(ColorModel m, const uint8_t* p, const std::vector<ColorFields>& palette) noexcept;

// Straight 8-bit components from premultiplied 16-bit ones: an opaque pixel keeps its high
// bytes, a translucent one is divided by its alpha first (c × 65535 / a).
ColorFields straightFrom16(const Rgba16& c) noexcept;

// The colours of n pixels of 8-bit straight RGBA (the NRGBA model, or RGBA with every alpha
// 255), each exactly as straightFrom16 of the pixel's at16 gives it. The pixels may be the back
// half of the colours' own storage, where a row is read in place.
void colorsOfStraightRow(const uint8_t* px, ColorFields* out, size_t n) noexcept;

} // namespace orvek::graphics
