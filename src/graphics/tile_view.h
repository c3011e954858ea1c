// A fill's tile as the rasteriser's words: a view over an Image, a Pixmap, a Mat2c or a copy
// of pixels made by the fill, read row by row where the pixels lie. A picture of any size can
// be a tile this way, since only the pixels a fill covers are ever turned into words.
#pragma once

#include "graphics/color.h"
#include "kernel/value.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orvek::graphics {

class Image;

// Premultiplied pixels in the context's word order, origin (0, 0): a tile as the rasteriser
// repeats it.
struct TilePixels {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// The rasteriser repeats a source only below its limit of a side: a repeated source of 32767
// pixels draws nothing.
inline constexpr int32_t kMaxRepeatedSide = 32766;

class TileView {
public:
    TileView() = default;
    // A view of an Image, a Pixmap or a Mat2c; any other value gives an empty view.
    static TileView of(const Value& v);
    static TileView of(std::shared_ptr<const TilePixels> t);

    int32_t width() const noexcept { return width_; }
    int32_t height() const noexcept { return height_; }
    bool empty() const noexcept { return width_ <= 0 || height_ <= 0; }
    // The tile's own words, row after row, when it keeps them in the context's form; else null.
    const uint32_t* words() const noexcept { return words_; }
    // The pixmap or copy the words belong to, which a surface over them must keep alive.
    const Value& owner() const noexcept { return owner_; }
    const std::shared_ptr<const TilePixels>& ownerCopy() const noexcept { return copy_; }

    // Pixel (x, y) of the tile as a premultiplied word; 0 ≤ x < width, 0 ≤ y < height.
    uint32_t wordAt(int32_t x, int32_t y) const noexcept;
    // n words of row y from column x, which lie within the tile.
    void readRun(int32_t x, int32_t y, int32_t n, uint32_t* out) const noexcept;
    // n words of the tile repeated in both directions over the plane, from plane pixel (x, y):
    // plane pixel (x, y) shows tile pixel (x mod width, y mod height).
    void readRepeated(int64_t x, int64_t y, int32_t n, uint32_t* out) const noexcept;
    // The whole tile as words; more than the machine can hold throws std::bad_alloc.
    std::shared_ptr<TilePixels> copy() const;

private:
    const Image* image_ = nullptr;
    const ColorFields* cells_ = nullptr;
    const uint32_t* words_ = nullptr;
    int32_t width_ = 0, height_ = 0;
    Value owner_;
    std::shared_ptr<const TilePixels> copy_;
};

} // namespace orvek::graphics
