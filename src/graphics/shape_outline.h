// The outline of a shape that reaches far past its pixmap, reduced to what can land on it. The
// rasteriser's work and memory grow with a path's size, not with the pixels it covers, so a
// circle of a huge radius would take seconds and gigabytes to cover a few pixels.
#pragma once

#include "graphics/painter_shapes.h"

#include <vector>

namespace orvek::graphics {

// A rectangle in pixel coordinates: the pixmap with a margin wide enough for the stroke.
struct ClipWindow {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Half the width and height of the shape's axis-aligned box, around its centre.
PointXY shapeExtent(const ShapeArgs& s) noexcept;

// The shape's closed outline around the pixel centre c, as straight edges, cut to the window.
// Every shape is convex, so the outline inside the window is exact: curves are flattened
// finely only where they pass near the window, and edges far outside it collapse to a few
// points. Empty when nothing of the shape reaches the window.
std::vector<PointXY> clippedOutline(const ShapeArgs& s, PointXY c, const ClipWindow& w);

} // namespace orvek::graphics
