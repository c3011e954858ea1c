// A fill whose pattern is worked out pixel by pixel: only the pixels the path may cover on the
// surface are sampled, a band of rows at a time, so the cost follows the area drawn and the
// memory stays a band's whatever the pattern's or the shape's size.
#pragma once

#include "graphics/tile_view.h"

#include <cairo.h>
#include <cstdint>
#include <functional>
#include <memory>

namespace orvek::graphics {

// Writes the pattern's n words of user-space row y from column x.
using SampledRow = std::function<void(int64_t x, int64_t y, int32_t n, uint32_t* out)>;

// The most pixels one band holds.
inline constexpr int64_t kSampledBandPixels = int64_t {1} << 20;

// A surface over the pixels' own words; the surface keeps them alive for as long as the
// context may still refer to it.
cairo_surface_t* surfaceOver(std::shared_ptr<const TilePixels> pixels);
// Makes the surface the source, sampled by the nearest pixel, with its pixel (0, 0) at user
// pixel (dx, dy); the source takes over the caller's reference to the surface.
void setSurfaceSource(cairo_t* cr, cairo_surface_t* s, cairo_extend_t extend, double dx, double dy);

// Fills the current path with the pattern, source-over and anti-aliased as any fill, and keeps
// the path when keepPath is set; user space must be the surface's pixel grid.
void fillSampled(cairo_t* cr, const SampledRow& row, bool keepPath);

} // namespace orvek::graphics
