// The vector painter: a rasteriser context over a pixmap's own pixels, the current stroke,
// fill and font, a bounded stack of saved states and the painter's one path builder. Shapes
// are added to the context's path, then filled and stroked with the current settings.
#pragma once

#include "graphics/fill.h"
#include "graphics/font.h"
#include "graphics/pixmap.h"
#include "graphics/share_lock.h"
#include "graphics/stroke.h"
#include "kernel/stack.h"

#include <cairo.h>
#include <memory>
#include <optional>
#include <string_view>

namespace orvek::graphics {

class PathBuilder;

// The three records a painter draws with; a push saves them and continues with copies.
class PainterState final : public Object {
public:
    Ref<Stroke> stroke;
    Ref<Fill> fill;
    Ref<Font> font;
    std::string hostTypeName() const override { return "PainterState"; }
};

// A painter shares its lock with its records (SharesLock): each member holds it, and a member
// that draws also holds the locks of the pixmap it draws on and of its fill's tile
// (drawnStores), so two pips drawing with one painter, or on one pixmap, take turns.
class Painter final : public Object, public SharesLock {
public:
    // A painter on the pixmap, with the default state and a ready path builder.
    static Ref<Painter> make(Ref<Pixmap> pixmap);
    ~Painter() override;
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    Pixmap& pixmap() const noexcept { return *pixmap_; }
    const Ref<Pixmap>& pixmapRef() const noexcept { return pixmap_; }
    // Binds another pixmap: a new context with the current stroke and font written into it,
    // and the path builder back in the ready mode.
    void bind(Ref<Pixmap> pixmap);
    cairo_t* context() const noexcept { return cr_; }
    PainterState& state() const noexcept { return *state_; }
    PathBuilder& pathBuilder() const noexcept { return *builder_; }
    bool isCurrent(const Object* record) const noexcept;
    // The stores a drawing member reads and writes: the pixmap, and the pixmap or colour matrix
    // the fill takes its tile from when it tiles.
    StoreLocks drawnStores() const noexcept;

    // World coordinates to pixels: the view origin is subtracted.
    PointXY mapPt(PointXY p) const noexcept { return pixmap_->worldToView(p); }
    // The same for the origin as it is now, for a member that maps several points.
    WorldToView viewMap() const noexcept { return {pixmap_->viewOrigin()}; }
    // "Painter.%s: pathBuilder is %s (call end first)" while a path is open.
    void requireReady(std::string_view member) const;

    void push();
    void pop();
    int32_t savedDepth() const noexcept { return stack_ ? stack_->len() : 0; }
    // Every pixel transparent, whatever the view origin or open path.
    void clear();
    // One pixel in the colour, without blending; a point outside the image is ignored.
    void pixel(PointXY world, const ColorFields& c) noexcept;
    // Fills (when the fill style is not "none") and then strokes (when the line style is not
    // "none") the current path; box is the shape's pixel box for the fill.
    void fillThenStroke(const ImageRect& box);
    // Strokes the current path in the stroke colour when the style draws, else clears it.
    void strokeOnly();
    // Sets the source to a colour taken as straight RGBA.
    void setSourceColor(const ColorFields& c) noexcept;
    // The context falls into a permanent error state on some inputs; a fresh one over the
    // same pixmap takes its place, with the current settings.
    void recoverContext();

    static constexpr std::string_view kTypeName = "Painter";
    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    Painter();
    void openContext();
    void closeContext() noexcept;
    static void detach(PainterState& s) noexcept;

    Ref<Pixmap> pixmap_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    Ref<PainterState> state_;
    std::optional<Stack<Ref<PainterState>>> stack_;
    // Saves made by pushes in the current context; a pop past them (after a rebind) writes
    // the restored settings into the context instead of restoring it.
    int32_t contextSaves_ = 0;
    Ref<PathBuilder> builder_;
};

// The pixel box of exact extremes: floor of the minimum, ceiling of the maximum, kept within
// the Int range.
ImageRect pixelBox(double x0, double y0, double x1, double y1) noexcept;

} // namespace orvek::graphics
