// The sampled fill: the pixels the path may cover are those of its extents on the surface; a
// region of at most one band is sampled into one block and filled as any source, a taller one
// is filled band by band, each clipped to its rows, which changes no pixel's coverage since
// the clip follows the pixel grid.
#include "graphics/sampled_fill.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace orvek::graphics {

namespace {

const cairo_user_data_key_t kPixelsKey {};

struct Region {
    int64_t x0, y0, x1, y1;
};

// The whole pixels of the surface that the current path may cover, with one pixel of margin
// for the smoothing of its edge.
Region coveredRegion(cairo_t* cr) {
    double px0, py0, px1, py1, cx0, cy0, cx1, cy1;
    cairo_path_extents(cr, &px0, &py0, &px1, &py1);
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    return {static_cast<int64_t>(std::floor(std::max(px0 - 1, cx0))),
        static_cast<int64_t>(std::floor(std::max(py0 - 1, cy0))),
        static_cast<int64_t>(std::ceil(std::min(px1 + 1, cx1))),
        static_cast<int64_t>(std::ceil(std::min(py1 + 1, cy1)))};
}

// Samples the rows of the band into the block and fills the path with them.
void fillBand(cairo_t* cr, const SampledRow& row, const Region& band,
    const std::shared_ptr<TilePixels>& block, bool keepPath) {
    const auto w = static_cast<int32_t>(band.x1 - band.x0);
    block->width = w;
    block->height = static_cast<int32_t>(band.y1 - band.y0);
    uint32_t* out = block->pixels.data();
    for (int64_t y = band.y0; y < band.y1; y++, out += w)
        row(band.x0, y, w, out);
    setSurfaceSource(cr, surfaceOver(block), CAIRO_EXTEND_NONE, static_cast<double>(band.x0),
        static_cast<double>(band.y0));
    if (keepPath) return cairo_fill_preserve(cr);
    cairo_fill(cr);
}

struct PathDeleter {
    void operator()(cairo_path_t* p) const noexcept { cairo_path_destroy(p); }
};

} // namespace

cairo_surface_t* surfaceOver(std::shared_ptr<const TilePixels> pixels) {
    auto* data = reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(pixels->pixels.data()));
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        data, CAIRO_FORMAT_ARGB32, pixels->width, pixels->height, pixels->width * 4);
    auto* keep = new std::shared_ptr<const TilePixels>(std::move(pixels));
    cairo_surface_set_user_data(s, &kPixelsKey, keep,
        [](void* p) { delete static_cast<std::shared_ptr<const TilePixels>*>(p); });
    return s;
}

void setSurfaceSource(
    cairo_t* cr, cairo_surface_t* s, cairo_extend_t extend, double dx, double dy) {
    cairo_pattern_t* pat = cairo_pattern_create_for_surface(s);
    cairo_pattern_set_extend(pat, extend);
    cairo_pattern_set_filter(pat, CAIRO_FILTER_NEAREST);
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, -dx, -dy);
    cairo_pattern_set_matrix(pat, &m);
    cairo_set_source(cr, pat);
    cairo_pattern_destroy(pat);
    cairo_surface_destroy(s);
}

void fillSampled(cairo_t* cr, const SampledRow& row, bool keepPath) {
    const Region r = coveredRegion(cr);
    if (r.x1 <= r.x0 || r.y1 <= r.y0) {
        if (!keepPath) cairo_new_path(cr);
        return;
    }
    const int64_t rows = std::max<int64_t>(1, kSampledBandPixels / (r.x1 - r.x0));
    auto block = std::make_shared<TilePixels>();
    block->pixels.resize(static_cast<size_t>((r.x1 - r.x0) * std::min(rows, r.y1 - r.y0)));
    if (r.y1 - r.y0 <= rows) return fillBand(cr, row, r, block, keepPath);
    const std::unique_ptr<cairo_path_t, PathDeleter> path(cairo_copy_path(cr));
    if (path->status != CAIRO_STATUS_SUCCESS) throw std::bad_alloc();
    for (int64_t y = r.y0; y < r.y1; y += rows) {
        const Region band {r.x0, y, r.x1, std::min(y + rows, r.y1)};
        cairo_save(cr);
        cairo_new_path(cr);
        cairo_rectangle(cr, static_cast<double>(band.x0), static_cast<double>(band.y0),
            static_cast<double>(band.x1 - band.x0), static_cast<double>(band.y1 - band.y0));
        cairo_clip(cr);
        cairo_append_path(cr, path.get());
        fillBand(cr, row, band, block, false);
        cairo_restore(cr);
    }
    cairo_new_path(cr);
    if (keepPath) cairo_append_path(cr, path.get());
}

} // namespace orvek::graphics
