// How a painter fills closed shapes: a style (none, solid, checkerboard, gradient or tile), two
// colours, the checker cell, the tile with its zoom and cached copy, and the gradient's ends.
// Nothing reaches the context until a shape is filled (fillPath).
#pragma once

#include "graphics/color.h"
#include "graphics/geometry.h"
#include "graphics/share_lock.h"
#include "graphics/tile_view.h"

#include <cairo.h>
#include <memory>
#include <string>
#include <vector>

namespace orvek::graphics {

class Painter;

enum class GradientKind : uint8_t { None, FromTo, Direction };

class Fill final : public Object, public SharesLock {
public:
    // A record of the painter p, holding its lock.
    Fill(Painter* p, std::shared_ptr<ShareLock> lock) noexcept;
    // A copy for a saved state; the cached tile is shared.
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

    // Fills the context's current path, keeping it when keepPath is set, for a shape whose
    // pixel box is `box`; the drawing member fails with the fill's message when it cannot,
    // and the path is then left in the context.
    void fillPath(cairo_t* cr, const ImageRect& box, bool keepPath);
    // The start and end of the gradient in pixels, fitted to the box for a direction.
    std::pair<PointXY, PointXY> gradientEnds(const ImageRect& box) const;
    // The cached copy, made on first use: the tile scaled by a zoom other than 1 when the
    // rasteriser can repeat the scaled tile and it has at most kCachedTilePixels, or at zoom 1 a
    // picture of at most kCachedTilePixels turned into words. Null where the source itself is
    // drawn from: a pixmap or a colour matrix at zoom 1, whose changes show at the next fill, a
    // larger picture, or a larger scaled tile, which each fill samples where it covers by the
    // nearest pixel of the source, so its cost is the area drawn, whatever the zoom.
    std::shared_ptr<const TilePixels> tilePatternImage();

    static constexpr std::string_view kTypeName = "Fill";
    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    // Makes a colour, a gradient or a repeated checkerboard the context's source.
    void apply(cairo_t* cr, const ImageRect& box);
    // The tile as drawn: the cached copy when there is one, else the source itself.
    TileView tileView();
    // Whether the rasteriser can repeat the tile from its own words.
    bool repeatsInPlace(const TileView& tile) const noexcept;
    void setRepeatedSource(cairo_t* cr, const TileView& tile);
    // Fills with a scaled tile that has no cached copy, sampled where the path covers it.
    void fillScaledSampled(cairo_t* cr, bool keepPath);

    std::string style_ = "none";
    int32_t checkerSize_ = 8;
    Value tileImage_;
    double tileZoom_ = 1.0;
    std::shared_ptr<const TilePixels> tileCopy_;
    GradientKind gradKind_ = GradientKind::None;
    PointXY gradFrom_, gradTo_;
    double gradDX_ = 0, gradDY_ = 0;
};

// The most pixels of a picture that a fill keeps as words at zoom 1 (16 MiB of words).
inline constexpr int64_t kCachedTilePixels = int64_t {1} << 22;

// Nearest-neighbour scaling to round(w × zoom) by round(h × zoom), each at least 1; `who`
// names the member in the fault of a side the rasteriser cannot take.
std::shared_ptr<TilePixels> scaleTile(const TileView& src, double zoom, std::string_view who);

} // namespace orvek::graphics
