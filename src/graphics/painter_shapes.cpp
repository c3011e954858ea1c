// Shapes as paths in pixel coordinates and their pixel boxes. A rotated shape is added under a
// turned transform that is restored before the fill and stroke, so patterns and line widths stay in
// pixel space.
#include "graphics/painter_shapes.h"

#include "graphics/path_builder.h"
#include "graphics/shape_outline.h"
#include "kernel/error.h"
#include "kernel/format.h"
#include "kernel/task.h"

#include <cmath>

namespace orvek::graphics {

namespace {

// How far past the pixmap a shape may reach and still go to the rasteriser whole, in pixels.
constexpr double kWholeShapeReach = 1024;

void addRoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

void addPolygon(
    cairo_t* cr, PointXY c, double r, int32_t sides, double degrees, const RunFrame* frame) {
    const double step = 360.0 / sides;
    double a0 = degrees - 90;
    if (sides % 2 == 0) a0 += step / 2;
    for (int32_t k = 0; k < sides; k++) {
        // Two billion sides take minutes and gigabytes; a break must still reach the loop.
        if ((k & 0xFFFF) == 0xFFFF && frame && frame->breakRequested())
            raise("Painter: drawing interrupted");
        const double a = (a0 + k * step) * kRadPerDeg;
        const double x = c.x + r * std::cos(a);
        const double y = c.y + r * std::sin(a);
        if (k == 0) {
            cairo_move_to(cr, x, y);
        } else {
            cairo_line_to(cr, x, y);
        }
    }
    cairo_close_path(cr);
}

// The unrotated shape centred on c.
void addShape(cairo_t* cr, const ShapeArgs& s, PointXY c, const RunFrame* frame) {
    switch (s.kind) {
    case ShapeKind::Circle:
        cairo_new_sub_path(cr);
        cairo_arc(cr, c.x, c.y, s.rx, 0, 2 * kPi);
        cairo_close_path(cr);
        return;
    case ShapeKind::Ellipse:
        addEllipticalArc(cr, c, s.rx, s.ry, 0, 2 * kPi);
        cairo_close_path(cr);
        return;
    case ShapeKind::Rect:
        cairo_rectangle(cr, c.x - s.w / 2, c.y - s.h / 2, s.w, s.h);
        return;
    case ShapeKind::RoundedRect:
        addRoundedRect(cr, c.x - s.w / 2, c.y - s.h / 2, s.w, s.h, s.corner);
        return;
    case ShapeKind::Polygon:
        addPolygon(cr, c, s.rx, s.sides, s.degrees, frame);
        return;
    }
}

// The pixmap, widened by as far as the stroke can reach past a path: half the line width, or
// the length of a miter, and a pixel of smoothing.
ClipWindow strokeWindow(cairo_t* cr) {
    cairo_surface_t* target = cairo_get_target(cr);
    const double margin
        = cairo_get_line_width(cr) / 2 * std::max(cairo_get_miter_limit(cr), 1.0) + 2;
    return {-margin, -margin, cairo_image_surface_get_width(target) + margin,
        cairo_image_surface_get_height(target) + margin};
}

void addOutline(cairo_t* cr, const std::vector<PointXY>& pts) {
    if (pts.empty()) return;
    cairo_move_to(cr, pts[0].x, pts[0].y);
    for (size_t i = 1; i < pts.size(); i++)
        cairo_line_to(cr, pts[i].x, pts[i].y);
    cairo_close_path(cr);
}

} // namespace

void drawShape(Painter& p, const ShapeArgs& s, const RunFrame* frame) {
    cairo_t* cr = p.context();
    cairo_new_path(cr);
    const PointXY c = p.mapPt(s.center);
    const PointXY ext = shapeExtent(s);
    const ClipWindow w = strokeWindow(cr);
    // A shape reaching far past the pixmap goes to the rasteriser as the part that lands on
    // it; one of a size the rasteriser handles quickly goes whole, as drawn before.
    const double reach = 4 * std::max({w.x1 - w.x0, w.y1 - w.y0, kWholeShapeReach});
    if (!(c.x - ext.x >= w.x0 - reach && c.x + ext.x <= w.x1 + reach && c.y - ext.y >= w.y0 - reach
            && c.y + ext.y <= w.y1 + reach)) {
        addOutline(cr, clippedOutline(s, c, w));
    } else if (s.degrees == 0 || s.kind == ShapeKind::Polygon) {
        addShape(cr, s, c, frame);
    } else {
        cairo_save(cr);
        cairo_translate(cr, c.x, c.y);
        cairo_rotate(cr, s.degrees * kRadPerDeg);
        addShape(cr, s, {0, 0}, frame);
        cairo_restore(cr);
    }
    p.fillThenStroke(pixelBox(c.x - ext.x, c.y - ext.y, c.x + ext.x, c.y + ext.y));
}

void drawLine(Painter& p, PointXY from, PointXY to) {
    cairo_t* cr = p.context();
    cairo_new_path(cr);
    if (!p.state().stroke->draws()) return;
    const WorldToView toView = p.viewMap();
    const PointXY a = toView(from);
    const PointXY b = toView(to);
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, b.x, b.y);
    p.strokeOnly();
}

} // namespace orvek::graphics
