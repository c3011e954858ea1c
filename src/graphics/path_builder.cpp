// The path builder: opening, adding elements while recording their bounds, and drawing on end.
// Quadratic curves become cubic ones and arcs become cubic pieces, both by hand.
#include "graphics/path_builder.h"

#include "graphics/painter.h"
#include "kernel/builtin_catalog.h"

#include <cmath>
#include <numbers>

namespace orvek::graphics {

namespace {

// One cubic piece of the unit-circle arc from a to b (|b − a| ≤ π/2), scaled and placed.
void arcPiece(cairo_t* cr, PointXY c, double rx, double ry, double a, double b) {
    // k is the distance of the control points along the tangents at both ends, for radius 1. A
    // quarter turn gives 4/3 · tan(π/8), about 0.5523. When b is less than a, k turns negative and
    // the piece runs backwards correctly.
    const double k = 4.0 / 3.0 * std::tan((b - a) / 4);
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    cairo_curve_to(cr, c.x + rx * (ca - k * sa), c.y + ry * (sa + k * ca), c.x + rx * (cb + k * sb),
        c.y + ry * (sb - k * cb), c.x + rx * cb, c.y + ry * sb);
}

} // namespace

std::string pathBuilderModeText(PathBuilderMode m) {
    switch (m) {
    case PathBuilderMode::Ready:
        return "ready";
    case PathBuilderMode::Path:
        return "path";
    case PathBuilderMode::Solid:
        return "solid";
    }
    // Reached only by a number outside the three named modes.
    return format("pathBuilderMode(%d)", static_cast<int32_t>(m));
}

void addEllipticalArc(cairo_t* cr, PointXY c, double rx, double ry, double a0, double a1) {
    const PointXY first {c.x + rx * std::cos(a0), c.y + ry * std::sin(a0)};
    if (cairo_has_current_point(cr)) {
        cairo_line_to(cr, first.x, first.y);
    } else {
        cairo_move_to(cr, first.x, first.y);
    }
    const double span = a1 - a0;
    // Pieces of at most a quarter turn; a huge span is drawn as the full turns it covers.
    const double turns = std::min(std::abs(span), 4 * std::numbers::pi + 1e-9);
    // An arc of 200° needs 2.22 quarter turns and so gets three pieces of about 66.7° each. The
    // minimum of one keeps a zero span from dividing by zero below.
    const int pieces = std::max(1, static_cast<int>(std::ceil(turns / (std::numbers::pi / 2))));
    // Past the cap, copysign keeps the direction: -1000° becomes two turns backwards. The tiny
    // excess in the cap makes that nine pieces instead of eight.
    const double sweep = std::abs(span) > turns ? std::copysign(turns, span) : span;
    const double step = sweep / pieces;
    for (int i = 0; i < pieces; i++)
        arcPiece(cr, c, rx, ry, a0 + step * i, a0 + step * (i + 1));
}

Type* PathBuilder::orvekType() const {
    return builtinType(BuiltinType::PathBuilder);
}

ImageRect PathBuilder::pixelBounds() const noexcept {
    if (!hasBB_) return {};
    return pixelBox(minX_, minY_, maxX_, maxY_);
}

StoreLocks PathBuilder::drawnStores() const noexcept {
    return painter_ ? painter_->drawnStores() : StoreLocks {};
}

// The extremes may stay stale, since they are read only while hasBB_ is set. The context's path is
// not touched; start empties it before the next one.
void PathBuilder::reset() noexcept {
    mode_ = PathBuilderMode::Ready;
    hasBB_ = false;
}

// An unopened path is reported before a missing painter. start passes false for open, being the
// member that must work while the builder is ready.
Painter& PathBuilder::painterFor(std::string_view member, bool open) const {
    if (open && mode_ == PathBuilderMode::Ready)
        raisef("PathBuilder.%s: not started (startPath or startSolid)", member);
    if (!painter_) raisef("PathBuilder.%s: its painter is gone", member);
    return *painter_;
}

// Expects points already mapped to the view. The first point sets all four extremes; otherwise a
// path starting at (10, 20) would have a box reaching back to the initial zeros.
void PathBuilder::include(PointXY p) noexcept {
    if (!hasBB_) {
        minX_ = maxX_ = p.x;
        minY_ = maxY_ = p.y;
        hasBB_ = true;
        return;
    }
    minX_ = std::min(minX_, p.x);
    minY_ = std::min(minY_, p.y);
    maxX_ = std::max(maxX_, p.x);
    maxY_ = std::max(maxY_, p.y);
}

void PathBuilder::start(PathBuilderMode m, std::string_view member) {
    if (mode_ != PathBuilderMode::Ready)
        raisef(
            "PathBuilder.%s: already in %s (call end first)", member, pathBuilderModeText(mode_));
    Painter& p = painterFor(member, false);
    cairo_new_path(p.context());
    hasBB_ = false;
    // Set last, so a start refused because the painter is gone leaves the builder ready.
    mode_ = m;
}

// A path is stroked as it stands, while a solid is closed first and its bounds are passed to the
// fill. The bounds are not cleared here, so pixelBounds still describes the finished path until
// the next start or reset.
void PathBuilder::end() {
    Painter& p = painterFor("end", true);
    if (mode_ == PathBuilderMode::Path) {
        p.strokeOnly();
    } else {
        cairo_close_path(p.context());
        // A failing fill leaves the path open, so the fill can be mended and end called again.
        p.fillThenStroke(pixelBounds());
    }
    cairo_new_path(p.context());
    mode_ = PathBuilderMode::Ready;
}

void PathBuilder::moveTo(PointXY pt) {
    Painter& p = painterFor("moveTo", true);
    const PointXY m = p.mapPt(pt);
    // The point counts towards the bounds even if no line follows it.
    include(m);
    cairo_move_to(p.context(), m.x, m.y);
}

void PathBuilder::lineTo(PointXY pt) {
    Painter& p = painterFor("lineTo", true);
    const PointXY m = p.mapPt(pt);
    include(m);
    cairo_line_to(p.context(), m.x, m.y);
}

void PathBuilder::bezierTo(PointXY control, PointXY to) {
    Painter& p = painterFor("bezierTo", true);
    const WorldToView toView = p.viewMap();
    const PointXY q = toView(control);
    const PointXY e = toView(to);
    // The control point is recorded too. The curve stays within the triangle of its start, control
    // and end points, so the box encloses it but may be larger than the curve.
    include(q);
    include(e);
    cairo_t* cr = p.context();
    // Without a current point the curve begins at its control point, so the position read next is
    // defined.
    if (!cairo_has_current_point(cr)) cairo_move_to(cr, q.x, q.y);
    double x0 = 0, y0 = 0;
    cairo_get_current_point(cr, &x0, &y0);
    // The cubic's control points lie two thirds of the way from each end to the quadratic one.
    // With x running from 0 through control 30 to 60, they are at 20 and 40.
    cairo_curve_to(cr, x0 + 2.0 / 3 * (q.x - x0), y0 + 2.0 / 3 * (q.y - y0),
        e.x + 2.0 / 3 * (q.x - e.x), e.y + 2.0 / 3 * (q.y - e.y), e.x, e.y);
}

// Only the centre is mapped; the radius is used directly in view units. The bounds take in the
// full circle however short the arc, which also covers the line joining it to the previous point,
// already recorded. The negated test refuses NaN as well as negatives.
void PathBuilder::arc(PointXY c, double r, double startDeg, double endDeg) {
    Painter& p = painterFor("arc", true);
    if (!(r >= 0)) raisef("PathBuilder.arc: radius must be >= 0, got %v", r);
    const PointXY m = p.mapPt(c);
    include({m.x - r, m.y - r});
    include({m.x + r, m.y + r});
    addEllipticalArc(p.context(), m, r, r, startDeg * kRadPerDeg, endDeg * kRadPerDeg);
}

// Works like arc with a radius for each axis. Either may be 0, which gives a flat arc, since the
// points are computed without scaling the context.
void PathBuilder::ellipticalArc(PointXY c, double rx, double ry, double startDeg, double endDeg) {
    Painter& p = painterFor("ellipticalArc", true);
    if (!(rx >= 0) || !(ry >= 0))
        raisef("PathBuilder.ellipticalArc: radii must be >= 0, got %v %v", rx, ry);
    const PointXY m = p.mapPt(c);
    include({m.x - rx, m.y - ry});
    include({m.x + rx, m.y + ry});
    addEllipticalArc(p.context(), m, rx, ry, startDeg * kRadPerDeg, endDeg * kRadPerDeg);
}

} // namespace orvek::graphics
