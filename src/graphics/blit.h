// Blitting: an index or colour matrix put onto a pixmap at a world position, each cell one
// pixel or a square of cellPx pixels, stomped or blended, clipped once to the image.
#pragma once

#include "graphics/blit_params.h"
#include "graphics/pixmap.h"

#include <cstdint>

namespace orvek::graphics {

// Source-over of a premultiplied colour word onto a pixel word, channel by channel in 32-bit
// unsigned arithmetic: alpha 0 keeps the pixel, alpha 255 replaces it.
uint32_t rgbaOver(uint32_t d, uint32_t s) noexcept;

// Where a blit falls on the image, in image coordinates. Kept in 64 bits so that
// cols × cellPx cannot overflow; the cell ranges fit the matrix.
struct BlitWindow {
    int64_t x0 = 0, y0 = 0;
    int64_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    int32_t row0 = 0, col0 = 0, rowEnd = 0, colEnd = 0;
    int32_t cellPx = 1;
    bool ok = false;
};

// The window of a rows × cols matrix at world (x, y): the view origin subtracted, the corner
// rounded half away from zero, the rectangle cut to the image bounds.
BlitWindow blitClipWindow(
    const Pixmap& dst, double x, double y, int32_t rows, int32_t cols, int32_t cellPx);

// The whole pipeline: the checks, the window, the colour table, one loop for the source kind.
// Nothing is written when a check fails.
void blitInner(Pixmap& dst, const BlitSrc* src, const BlitParams* params, double x, double y);

} // namespace orvek::graphics
