// Free-form paths of a painter: an outline (only stroked) or a solid (closed, filled and
// stroked like the shapes), built from moves, lines, quadratic curves and arcs and drawn by end.
// While a path is open the painter refuses the members that would disturb it.
#pragma once

#include "graphics/geometry.h"
#include "graphics/share_lock.h"
#include "kernel/value.h"

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace orvek::graphics {

class Painter;

enum class PathBuilderMode : int32_t { Ready = 0, Path = 1, Solid = 2 };
// "ready", "path", "solid", or "pathBuilderMode(%d)".
std::string pathBuilderModeText(PathBuilderMode m);

class PathBuilder final : public Object, public SharesLock {
public:
    // The builder of the painter p, holding its lock.
    PathBuilder(Painter* p, std::shared_ptr<ShareLock> lock) noexcept
        : SharesLock(std::move(lock))
        , painter_(p) { }
    PathBuilderMode mode() const noexcept { return mode_; }
    bool hasBounds() const noexcept { return hasBB_; }
    // The pixel box of the recorded bounds; the empty box at (0, 0) without any.
    ImageRect pixelBounds() const noexcept;

    // "PathBuilder.%s: not started (startPath or startSolid)" while the builder is ready.
    void requireOpen(std::string_view member) const { (void)painterFor(member, true); }
    void start(PathBuilderMode m, std::string_view member);
    void end();
    void moveTo(PointXY p);
    void lineTo(PointXY p);
    void bezierTo(PointXY control, PointXY to);
    void arc(PointXY c, double r, double startDeg, double endDeg);
    void ellipticalArc(PointXY c, double rx, double ry, double startDeg, double endDeg);

    // The painter's rebinding and its end: the builder returns to ready and forgets its bounds.
    void reset() noexcept;
    void detach() noexcept { painter_ = nullptr; }
    // The painter's drawnStores, none once it is gone.
    StoreLocks drawnStores() const noexcept;

    static constexpr std::string_view kTypeName = "PathBuilder";
    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    // The painter, after the checks that a path is open (when `open`) and the painter alive.
    Painter& painterFor(std::string_view member, bool open) const;
    void include(PointXY p) noexcept;
    Painter* painter_;
    PathBuilderMode mode_ = PathBuilderMode::Ready;
    bool hasBB_ = false;
    double minX_ = 0, minY_ = 0, maxX_ = 0, maxY_ = 0;
};

// Adds an elliptical arc as cubic curves, joined to the current point by a line when there
// is one; radii may be 0 (the context's scaling would refuse a flat ellipse).
void addEllipticalArc(cairo_t* cr, PointXY c, double rx, double ry, double a0, double a1);

} // namespace orvek::graphics
