// The fill record: its checked setters, and apply, which turns the style into the context's
// source for one shape: a colour, a checkerboard anchored at pixel (0, 0), a padded linear
// gradient, or a repeated tile sampled by the nearest pixel.
#include "graphics/fill.h"

#include "graphics/graphics_memory.h"
#include "graphics/image.h"
#include "graphics/mat2c.h"
#include "graphics/painter.h"
#include "graphics/pixmap.h"
#include "kernel/builtin_catalog.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvek::graphics {

namespace {

// Cells up to this size repeat a pattern of 2s × 2s pixels; larger ones are painted over the
// shape's box alone, so a huge cell costs no more than the shape.
constexpr int32_t kRepeatedCheckerMax = 64;

void setSourceColor(cairo_t* cr, const ColorFields& c) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

const cairo_user_data_key_t kTileKey {};

// A surface over the tile's own words; the surface keeps the tile alive for as long as the
// context may still refer to it.
cairo_surface_t* surfaceOver(std::shared_ptr<const TilePixels> tile) {
    auto* data = reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(tile->pixels.data()));
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        data, CAIRO_FORMAT_ARGB32, tile->width, tile->height, tile->width * 4);
    auto* keep = new std::shared_ptr<const TilePixels>(std::move(tile));
    cairo_surface_set_user_data(s, &kTileKey, keep,
        [](void* p) { delete static_cast<std::shared_ptr<const TilePixels>*>(p); });
    return s;
}

const cairo_user_data_key_t kPixmapKey {};

// A surface over a pixmap's own words, which keeps the pixmap alive as long as it is used.
cairo_surface_t* surfaceOverPixmap(Ref<Pixmap> pm) {
    RgbaImage& img = pm->image();
    cairo_surface_t* s
        = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(img.pixels().data()),
            CAIRO_FORMAT_ARGB32, img.width(), img.height(), img.width() * 4);
    Pixmap* raw = pm.get();
    raw->retain();
    cairo_surface_set_user_data(
        s, &kPixmapKey, raw, [](void* p) { static_cast<Pixmap*>(p)->release(); });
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

int64_t floorDiv(int64_t a, int64_t b) noexcept {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Pixel (x, y) takes `a` when ⌊x/s⌋ + ⌊y/s⌋ is even, `b` when it is odd; the tile covers
// x0 ≤ x < x0 + w and y0 ≤ y < y0 + h.
std::shared_ptr<TilePixels> checkerPixels(
    int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t s, uint32_t a, uint32_t b) {
    auto t = std::make_shared<TilePixels>();
    t->width = w;
    t->height = h;
    t->pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; y++) {
        const int64_t cy = floorDiv(int64_t {y0} + y, s);
        for (int32_t x = 0; x < w; x++) {
            const int64_t cx = floorDiv(int64_t {x0} + x, s);
            t->pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]
                = ((cx + cy) & 1) == 0 ? a : b;
        }
    }
    return t;
}

void applyChecker(cairo_t* cr, const Fill& f, const ImageRect& box, const ImageRect& bounds) {
    const int32_t s = f.checkerSize();
    const uint32_t a = packPixel(f.color);
    const uint32_t b = packPixel(f.color2);
    if (s <= kRepeatedCheckerMax) {
        auto t = checkerPixels(0, 0, 2 * s, 2 * s, s, a, b);
        return setSurfaceSource(cr, surfaceOver(std::move(t)), CAIRO_EXTEND_REPEAT, 0, 0);
    }
    const int32_t x0 = std::max(box.min.x, bounds.min.x);
    const int32_t y0 = std::max(box.min.y, bounds.min.y);
    const int32_t x1 = std::min(box.max.x, bounds.max.x);
    const int32_t y1 = std::min(box.max.y, bounds.max.y);
    if (x1 <= x0 || y1 <= y0) return cairo_set_source_rgba(cr, 0, 0, 0, 0);
    auto t = checkerPixels(x0, y0, x1 - x0, y1 - y0, s, a, b);
    setSurfaceSource(cr, surfaceOver(std::move(t)), CAIRO_EXTEND_NONE, x0, y0);
}

void applyGradient(cairo_t* cr, const Fill& f, const ImageRect& box) {
    const auto [from, to] = f.gradientEnds(box);
    cairo_pattern_t* pat = cairo_pattern_create_linear(from.x, from.y, to.x, to.y);
    const ColorFields& a = f.color;
    const ColorFields& b = f.color2;
    cairo_pattern_add_color_stop_rgba(pat, 0, a.r / 255.0, a.g / 255.0, a.b / 255.0, a.a / 255.0);
    cairo_pattern_add_color_stop_rgba(pat, 1, b.r / 255.0, b.g / 255.0, b.b / 255.0, b.a / 255.0);
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, pat);
    cairo_pattern_destroy(pat);
}

// The slab of the line c + t·d between lo and hi along one axis.
std::pair<double, double> slab(double lo, double hi, double c, double d) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    if (d == 0) return {-kInf, kInf};
    const double t0 = (lo - c) / d;
    const double t1 = (hi - c) / d;
    return {std::min(t0, t1), std::max(t0, t1)};
}

} // namespace

Fill::Fill(Painter* p) noexcept
    : painter(p)
    , color(webColorFields(0))
    , color2(webColorFields(3)) { }

Ref<Fill> Fill::copy() const {
    auto f = makeRef<Fill>(painter);
    f->color = color;
    f->color2 = color2;
    f->style_ = style_;
    f->checkerSize_ = checkerSize_;
    f->tileImage_ = tileImage_;
    f->tileZoom_ = tileZoom_;
    f->tileScaled_ = tileScaled_;
    f->gradKind_ = gradKind_;
    f->gradFrom_ = gradFrom_;
    f->gradTo_ = gradTo_;
    f->gradDX_ = gradDX_;
    f->gradDY_ = gradDY_;
    return f;
}

Type* Fill::orvekType() const {
    return builtinType(BuiltinType::Fill);
}

void Fill::setStyle(const std::string& style) {
    if (style != "none" && style != "solid" && style != "checkerboard" && style != "gradient"
        && style != "tile")
        raisef("Fill.style: unknown %q", style);
    style_ = style;
}

void Fill::setCheckerSize(int32_t s) {
    if (s < 1) raisef("Fill.checkerSize: must be positive, got %d", s);
    checkerSize_ = s;
}

void Fill::setTileImage(const Value& v) {
    if (!v.as<Image>() && !v.as<Pixmap>() && !v.as<Mat2C>())
        raisef("Fill.tileImage: expected Image or Pixmap, got %T", v);
    tileImage_ = v;
    tileScaled_.reset();
}

void Fill::setTileZoom(float z) {
    if (!(z > 0) || !std::isfinite(z))
        raisef("Fill.tileZoom: must be positive, got %v", static_cast<double>(z));
    if (static_cast<double>(z) == tileZoom_) return;
    tileZoom_ = static_cast<double>(z);
    tileScaled_.reset();
}

void Fill::setGradientFromTo(PointXY from, PointXY to) noexcept {
    gradKind_ = GradientKind::FromTo;
    gradFrom_ = from;
    gradTo_ = to;
}

void Fill::setGradientDir(PointXY d) {
    if (d.x == 0 && d.y == 0) raisef("Fill.setGradientDir: zero vector");
    gradKind_ = GradientKind::Direction;
    gradDX_ = d.x;
    gradDY_ = d.y;
}

std::pair<PointXY, PointXY> Fill::gradientEnds(const ImageRect& box) const {
    if (gradKind_ == GradientKind::FromTo) {
        if (!painter) return {gradFrom_, gradTo_};
        return {painter->mapPt(gradFrom_), painter->mapPt(gradTo_)};
    }
    if (gradKind_ == GradientKind::None)
        raisef("Fill.gradient: call setGradientFromTo, setGradientRect, setGradientDegrees, or "
               "setGradientDir first");
    if (!(box.min.x < box.max.x && box.min.y < box.max.y))
        raisef("Fill.gradient: empty path bounds for a gradient direction");
    if (gradDX_ == 0 && gradDY_ == 0) raisef("Fill.setGradientDir: zero vector");
    const double cx = (box.min.x + static_cast<double>(box.max.x)) / 2;
    const double cy = (box.min.y + static_cast<double>(box.max.y)) / 2;
    const auto [xlo, xhi] = slab(box.min.x, box.max.x, cx, gradDX_);
    const auto [ylo, yhi] = slab(box.min.y, box.max.y, cy, gradDY_);
    const double tmin = std::max(xlo, ylo);
    const double tmax = std::min(xhi, yhi);
    return {{cx + tmin * gradDX_, cy + tmin * gradDY_}, {cx + tmax * gradDX_, cy + tmax * gradDY_}};
}

std::shared_ptr<const TilePixels> Fill::tilePatternImage() {
    if (tileImage_.isNull()) raisef("Fill.tile: tileImage is nil");
    if (tileZoom_ == 1.0) return tileSourcePixels(tileImage_);
    if (!tileScaled_)
        tileScaled_ = scaleTile(*tileSourcePixels(tileImage_), tileZoom_, "Fill.tile");
    return tileScaled_;
}

void Fill::apply(cairo_t* cr, const ImageRect& box) {
    if (style_ == "solid") return setSourceColor(cr, color);
    if (style_ == "checkerboard") {
        const ImageRect bounds = painter ? painter->pixmap().image().bounds : box;
        return applyChecker(cr, *this, box, bounds);
    }
    if (style_ == "gradient") return applyGradient(cr, *this, box);
    if (style_ == "tile") {
        // A pixmap at zoom 1 is repeated from its own words, unless it is the one drawn on.
        auto* pm = tileImage_.as<Pixmap>();
        if (pm && tileZoom_ == 1.0 && pm->image().width() > 0 && pm->image().height() > 0
            && (!painter || pm != &painter->pixmap()))
            return setSurfaceSource(
                cr, surfaceOverPixmap(Ref<Pixmap>(pm)), CAIRO_EXTEND_REPEAT, 0, 0);
        auto tile = tilePatternImage();
        if (tile->width <= 0 || tile->height <= 0) return cairo_set_source_rgba(cr, 0, 0, 0, 0);
        return setSurfaceSource(cr, surfaceOver(std::move(tile)), CAIRO_EXTEND_REPEAT, 0, 0);
    }
    raisef("Fill.apply: unexpected style %q", style_);
}

std::shared_ptr<TilePixels> tileSourcePixels(const Value& v) {
    auto t = std::make_shared<TilePixels>();
    if (const auto* img = v.as<Image>()) {
        t->width = img->width();
        t->height = img->height();
        // A word a pixel may be more than the picture's own bytes.
        requireAllocatable(
            static_cast<uint64_t>(t->width) * static_cast<uint64_t>(t->height), sizeof(uint32_t));
        t->pixels.reserve(static_cast<size_t>(t->width) * static_cast<size_t>(t->height));
        for (int32_t y = img->bounds.min.y; y < img->bounds.max.y; y++)
            for (int32_t x = img->bounds.min.x; x < img->bounds.max.x; x++) {
                const Rgba16 c = img->at16(x, y);
                t->pixels.push_back(
                    ((c.a >> 8) << 24) | ((c.r >> 8) << 16) | ((c.g >> 8) << 8) | (c.b >> 8));
            }
    } else if (const auto* pm = v.as<Pixmap>()) {
        const RgbaImage& raster = pm->image();
        t->width = raster.width();
        t->height = raster.height();
        t->pixels.assign(raster.pixels().begin(), raster.pixels().end());
    } else if (const auto* m = v.as<Mat2C>()) {
        t->width = m->shape.cols;
        t->height = m->shape.rows;
        t->pixels.reserve(m->cells().size());
        for (const ColorFields& c : m->cells())
            t->pixels.push_back(packPixel(c));
    } else {
        return nullptr;
    }
    return t;
}

std::shared_ptr<TilePixels> scaleTile(const TilePixels& src, double zoom, std::string_view who) {
    const auto side = [zoom](int32_t n) {
        const double v = std::round(n * zoom);
        return v < 1 ? 1 : v > 2e9 ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(v);
    };
    const int32_t w = side(src.width);
    const int32_t h = side(src.height);
    requireRasterSides(who, h, w);
    requireAllocatable(static_cast<uint64_t>(w) * static_cast<uint64_t>(h), sizeof(uint32_t));
    auto t = std::make_shared<TilePixels>();
    t->width = w;
    t->height = h;
    t->pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    if (src.width <= 0 || src.height <= 0) return t;
    for (int32_t y = 0; y < h; y++) {
        const auto sy
            = static_cast<size_t>(std::min<int64_t>(src.height - 1, int64_t {y} * src.height / h));
        for (int32_t x = 0; x < w; x++) {
            const auto sx = static_cast<size_t>(
                std::min<int64_t>(src.width - 1, int64_t {x} * src.width / w));
            t->pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]
                = src.pixels[sy * static_cast<size_t>(src.width) + sx];
        }
    }
    return t;
}

} // namespace orvek::graphics
