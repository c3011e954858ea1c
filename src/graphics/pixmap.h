// The off-screen raster: an image of premultiplied pixels, the pixmap's own blit parameters and
// an optional view origin that shifts world coordinates onto the pixel grid.
#pragma once

#include "graphics/blit_params.h"
#include "graphics/color.h"
#include "graphics/geometry.h"
#include "graphics/mat2c.h"
#include "graphics/share_lock.h"
#include "kernel/spin_lock.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvek::graphics {

// A premultiplied pixel as one word, 0xAARRGGBB in native order: the painter's rasteriser
// draws on these in place, and the codecs, items and blits share the same view.
inline constexpr uint32_t packPixel(const ColorFields& c) noexcept {
    return (uint32_t {c.ap} << 24) | (uint32_t {c.rp} << 16) | (uint32_t {c.gp} << 8) | c.bp;
}

// colorFromPremulRGBA: the straight components by truncating division, the premultiplied ones
// exactly as read.
ColorFields colorFromPixel(uint32_t px) noexcept;

// The pixel image: bounds from min (inclusive) to max (exclusive), one word per pixel, row by
// row. `image` hands it out as an opaque value. Every member that reads or writes the pixels
// holds the store lock (share_lock.h), the painter's drawing and the blits included.
class RgbaImage final : public Object {
public:
    RgbaImage(ImageRect b, std::vector<uint32_t> px) noexcept
        : bounds(b)
        , pixels_(std::move(px)) { }
    const ImageRect bounds;
    int32_t width() const noexcept { return bounds.max.x - bounds.min.x; }
    int32_t height() const noexcept { return bounds.max.y - bounds.min.y; }
    std::span<uint32_t> pixels() noexcept { return pixels_; }
    std::span<const uint32_t> pixels() const noexcept { return pixels_; }
    // The pixel at image coordinates (x, y); 0 (transparent) outside the bounds.
    uint32_t at(int32_t x, int32_t y) const noexcept;
    ShareLock& storeLock() const noexcept { return storeLock_; }
    std::string hostTypeName() const override { return "RgbaImage"; }

private:
    // Sized once, never resized, so a pixel store never moves under a painter's context.
    std::vector<uint32_t> pixels_;
    mutable ShareLock storeLock_;
};

// World coordinates to pixels for one view origin: a member that maps several points reads the
// origin once and maps them all with it, so another pip's change of the origin moves all of
// them or none.
struct WorldToView {
    PointXY origin;
    PointXY operator()(PointXY p) const noexcept { return {p.x - origin.x, p.y - origin.y}; }
};

class Pixmap final : public Object {
public:
    // NewPixmap: the corners (0, 0) and (cols, rows) put in order, every pixel transparent,
    // params {0, 1, 1}, no view origin. Pixels past the machine's memory throw std::bad_alloc.
    static Ref<Pixmap> make(int32_t rows, int32_t cols);

    int32_t rows() const noexcept { return image_->height(); }
    int32_t cols() const noexcept { return image_->width(); }
    RgbaImage& image() const noexcept { return *image_; }
    ShareLock& storeLock() const noexcept { return image_->storeLock(); }
    const Ref<BlitParams>& params() const noexcept { return params_; }

    // The origin, (0, 0) when there is none; (0, 0) stores none. Read and written under a lock
    // of its own, which a member may take while it holds any other.
    PointXY viewOrigin() const noexcept;
    void setViewOrigin(PointXY p) noexcept;
    PointXY worldToView(PointXY p) const noexcept;
    PointXY viewToWorld(PointXY p) const noexcept;

    // The pixel's index in the image, after the range check of a (row, col) or flat address.
    size_t pixelIndex(int32_t row, int32_t col) const;
    size_t pixelIndexFlat(int32_t i) const;
    void put(int32_t row, int32_t col, const ColorFields& c);
    void putFlat(int32_t i, const ColorFields& c);
    void fill(const ColorFields& c);
    // A new colour matrix of the pixels; an empty pixmap faults as the matrix maker does.
    Ref<Mat2C> toMat2C() const;

    static constexpr std::string_view kTypeName = "Pixmap";
    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    Pixmap(Ref<RgbaImage> img, Ref<BlitParams> p) noexcept
        : image_(std::move(img))
        , params_(std::move(p)) { }
    const Ref<RgbaImage> image_;
    const Ref<BlitParams> params_;
    std::optional<PointXY> origin_;
    mutable SpinLock originLock_;
};

} // namespace orvek::graphics
