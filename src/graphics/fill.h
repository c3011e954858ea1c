// How a painter fills closed shapes: a style (none, solid, checkerboard, gradient or tile), two
// colours, the checker cell, the tile with its zoom and cached scaled copy, and the gradient's
// ends. Nothing reaches the context until a shape is filled (apply).
#pragma once

#include "graphics/color.h"
#include "graphics/geometry.h"

#include <cairo.h>
#include <memory>
#include <string>
#include <vector>

namespace orvek::graphics {

class Painter;

// Premultiplied pixels in the context's word order, origin (0, 0): a tile as the rasteriser
// repeats it.
struct TilePixels {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

enum class GradientKind : uint8_t { None, FromTo, Direction };

class Fill final : public Object {
public:
    explicit Fill(Painter* p) noexcept;
    // A copy for a saved state; the cached scaled tile is shared.
    Ref<Fill> copy() const;

    Painter* painter = nullptr;
    ColorFields color;
    ColorFields color2;

    const std::string& style() const noexcept { return style_; }
    int32_t checkerSize() const noexcept { return checkerSize_; }
    const Value& tileImage() const noexcept { return tileImage_; }
    double tileZoom() const noexcept { return tileZoom_; }
    void setStyle(const std::string& style);
    void setCheckerSize(int32_t s);
    // An Image, a Pixmap or a Mat2c; anything else, null included, is refused.
    void setTileImage(const Value& v);
    void setTileZoom(float z);
    void setGradientFromTo(PointXY from, PointXY to) noexcept;
    // A direction of (0, 0) is refused.
    void setGradientDir(PointXY d);

    // Makes the fill the context's source for a shape whose pixel box is `box`; the drawing
    // member fails with the fill's message when it cannot.
    void apply(cairo_t* cr, const ImageRect& box);
    // The start and end of the gradient in pixels, fitted to the box for a direction.
    std::pair<PointXY, PointXY> gradientEnds(const ImageRect& box) const;
    // The tile as drawn: the source itself at zoom 1, else the cached scaled copy.
    std::shared_ptr<const TilePixels> tilePatternImage();

    static constexpr std::string_view kTypeName = "Fill";
    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    std::string style_ = "none";
    int32_t checkerSize_ = 8;
    Value tileImage_;
    double tileZoom_ = 1.0;
    std::shared_ptr<const TilePixels> tileScaled_;
    GradientKind gradKind_ = GradientKind::None;
    PointXY gradFrom_, gradTo_;
    double gradDX_ = 0, gradDY_ = 0;
};

// The pixels of an image value (Image, Pixmap or Mat2c) from its top-left corner; null for
// any other value.
std::shared_ptr<TilePixels> tileSourcePixels(const Value& v);
// Nearest-neighbour scaling to round(w × zoom) by round(h × zoom), each at least 1; `who`
// names the member in the fault of a side the rasteriser cannot take.
std::shared_ptr<TilePixels> scaleTile(const TilePixels& src, double zoom, std::string_view who);

} // namespace orvek::graphics
