// The painter's drawing members after their arguments are checked: the shapes (each with its
// pixel box), the stroked segment and aligned or wrapped text.
#pragma once

#include "graphics/painter.h"

#include <optional>
#include <string_view>

namespace orvek {
class RunFrame;
} // namespace orvek

namespace orvek::graphics {

enum class ShapeKind : uint8_t { Circle, Ellipse, Rect, RoundedRect, Polygon };

// Sizes in pixels, centre in world coordinates; degrees turn clockwise on the pixmap.
struct ShapeArgs {
    ShapeKind kind = ShapeKind::Circle;
    PointXY center;
    double rx = 0, ry = 0; // circle and polygon radius (rx), ellipse radii
    double w = 0, h = 0; // rectangles
    double corner = 0; // rounded rectangle
    int32_t sides = 0; // polygon
    double degrees = 0;
};

// A polygon of very many sides takes long to build; a break of the frame's run ends it.
void drawShape(Painter& p, const ShapeArgs& s, const RunFrame* frame = nullptr);
void drawLine(Painter& p, PointXY from, PointXY to);
// Lines split at each "\n", or word-wrapped to `wrapWidth` when there is one.
void drawText(Painter& p, std::string_view text, PointXY at, std::optional<double> wrapWidth);
// The advance width of a line in the painter's current face.
double measureText(Painter& p, std::string_view line);

} // namespace orvek::graphics
