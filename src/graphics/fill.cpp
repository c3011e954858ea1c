// The fill record: its checked setters, and the fill of a shape's path: a colour, a padded
// linear gradient, a checkerboard anchored at pixel (0, 0) or a repeated tile sampled by the
// nearest pixel. Small patterns are repeated by the rasteriser; large checker cells and tiles
// it cannot repeat, or that are not kept as words, are sampled over the pixels a fill covers.
#include "graphics/fill.h"

#include "graphics/graphics_memory.h"
#include "graphics/image.h"
#include "graphics/painter.h"
#include "graphics/pixmap.h"
#include "graphics/sampled_fill.h"
#include "kernel/builtin_catalog.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace orvek::graphics {

namespace {

// Cells up to this size repeat a pattern of 2s × 2s pixels; larger ones are sampled over the
// pixels the shape covers, so a huge cell costs no more than the shape.
constexpr int32_t kRepeatedCheckerMax = 64;

void setSourceColor(cairo_t* cr, const ColorFields& c) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

const cairo_user_data_key_t kPixmapKey {};

// A surface over a pixmap's own words, which keeps the pixmap alive as long as it is used.
cairo_surface_t* surfaceOverPixmap(Pixmap* pm) {
    RgbaImage& img = pm->image();
    cairo_surface_t* s
        = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(img.pixels().data()),
            CAIRO_FORMAT_ARGB32, img.width(), img.height(), img.width() * 4);
    pm->retain();
    cairo_surface_set_user_data(
        s, &kPixmapKey, pm, [](void* p) { static_cast<Pixmap*>(p)->release(); });
    return s;
}

int64_t floorDiv(int64_t a, int64_t b) noexcept {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// n pixels of row y of the checkerboard from x: pixel (x, y) takes `a` when ⌊x/s⌋ + ⌊y/s⌋ is
// even, `b` when it is odd. Filled a cell's run at a time.
void checkerRow(
    int64_t x, int64_t y, int32_t n, int32_t s, uint32_t a, uint32_t b, uint32_t* out) noexcept {
    const int64_t cy = floorDiv(y, s);
    int64_t cx = floorDiv(x, s);
    int64_t run = (cx + 1) * s - x;
    for (int32_t done = 0; done < n; cx++, run = s) {
        const auto k = static_cast<int32_t>(std::min<int64_t>(run, n - done));
        std::fill_n(out + done, k, ((cx + cy) & 1) == 0 ? a : b);
        done += k;
    }
}

void applyChecker(cairo_t* cr, const Fill& f) {
    const int32_t s = f.checkerSize();
    const uint32_t a = packPixel(f.color);
    const uint32_t b = packPixel(f.color2);
    auto t = std::make_shared<TilePixels>();
    t->width = t->height = 2 * s;
    t->pixels.resize(static_cast<size_t>(4 * s * s));
    for (int32_t y = 0; y < 2 * s; y++)
        checkerRow(0, y, 2 * s, s, a, b, t->pixels.data() + static_cast<size_t>(y * 2 * s));
    setSurfaceSource(cr, surfaceOver(std::move(t)), CAIRO_EXTEND_REPEAT, 0, 0);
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

int64_t floorMod(int64_t a, int64_t m) noexcept {
    return a - floorDiv(a, m) * m;
}

// The sides of a tile scaled by the zoom: round(n × zoom), each at least 1.
struct ScaledSides {
    int32_t w, h;
};

ScaledSides scaledSides(const TileView& src, double zoom) noexcept {
    const auto side = [zoom](int32_t n) {
        const double v = std::round(n * zoom);
        return v < 1 ? 1 : v > 2e9 ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(v);
    };
    return {side(src.width()), side(src.height())};
}

// Whether a scaled tile is kept as a copy: one the rasteriser repeats, of at most
// kCachedTilePixels. A larger one is sampled where each fill covers it.
bool keepsScaledCopy(ScaledSides s) noexcept {
    return s.w <= kMaxRepeatedSide && s.h <= kMaxRepeatedSide
        && int64_t {s.w} * s.h <= kCachedTilePixels;
}

// The source column (or row) that column k of the scaled side shows: the nearest pixel.
int32_t sourceIndex(int64_t k, int32_t source, int32_t scaled) noexcept {
    return static_cast<int32_t>(std::min<int64_t>(source - 1, k * source / scaled));
}

// The rows of a scaled tile repeated from pixel (0, 0), worked out where a fill covers them
// instead of from a copy, and the same pixels as scaleTile's copy shows. The source columns of a
// run are worked out once, since every band of a fill spans the same columns, and a row that
// shows the source row of the row before it is copied from it, so a stretch of rows reads its
// source row once.
class ScaledTileRows {
public:
    ScaledTileRows(const TileView& src, ScaledSides sides) noexcept
        : src_(src)
        , sides_(sides) { }

    void operator()(int64_t x, int64_t y, int32_t n, uint32_t* out) {
        const auto count = static_cast<size_t>(n);
        if (src_.empty()) {
            std::fill_n(out, count, 0u);
            return;
        }
        if (x != x_ || columns_.size() != count) {
            x_ = x;
            columns_.resize(count);
            for (size_t i = 0; i < count; i++)
                columns_[i] = sourceIndex(
                    floorMod(x + static_cast<int64_t>(i), sides_.w), src_.width(), sides_.w);
            row_ = -1;
        }
        const int32_t sy = sourceIndex(floorMod(y, sides_.h), src_.height(), sides_.h);
        if (sy != row_) {
            words_.resize(count);
            for (size_t i = 0; i < count; i++)
                words_[i] = i > 0 && columns_[i] == columns_[i - 1] ? words_[i - 1]
                                                                    : src_.wordAt(columns_[i], sy);
            row_ = sy;
        }
        std::copy_n(words_.data(), count, out);
    }

private:
    const TileView& src_;
    const ScaledSides sides_;
    int64_t x_ = 0;
    std::vector<int32_t> columns_;
    // The source row last read, and its words for the run.
    int32_t row_ = -1;
    std::vector<uint32_t> words_;
};

// The slab of the line c + t·d between lo and hi along one axis.
std::pair<double, double> slab(double lo, double hi, double c, double d) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    if (d == 0) return {-kInf, kInf};
    const double t0 = (lo - c) / d;
    const double t1 = (hi - c) / d;
    return {std::min(t0, t1), std::max(t0, t1)};
}

} // namespace

Fill::Fill(Painter* p, std::shared_ptr<ShareLock> lock) noexcept
    : SharesLock(std::move(lock))
    , painter(p)
    , color(webColorFields(0))
    , color2(webColorFields(3)) { }

Ref<Fill> Fill::copy() const {
    auto f = makeRef<Fill>(painter, sharedLock());
    f->color = color;
    f->color2 = color2;
    f->style_ = style_;
    f->checkerSize_ = checkerSize_;
    f->tileImage_ = tileImage_;
    f->tileZoom_ = tileZoom_;
    f->tileCopy_ = tileCopy_;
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
    tileCopy_.reset();
}

void Fill::setTileZoom(float z) {
    if (!(z > 0) || !std::isfinite(z))
        raisef("Fill.tileZoom: must be positive, got %v", static_cast<double>(z));
    if (static_cast<double>(z) == tileZoom_) return;
    tileZoom_ = static_cast<double>(z);
    tileCopy_.reset();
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
        const WorldToView toView = painter->viewMap();
        return {toView(gradFrom_), toView(gradTo_)};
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
    if (tileCopy_) return tileCopy_;
    const TileView source = TileView::of(tileImage_);
    if (tileZoom_ != 1.0) {
        if (keepsScaledCopy(scaledSides(source, tileZoom_)))
            tileCopy_ = scaleTile(source, tileZoom_, "Fill.tile");
    } else if (tileImage_.as<Image>()
        && int64_t {source.width()} * source.height() <= kCachedTilePixels) {
        tileCopy_ = source.copy();
    }
    return tileCopy_;
}

TileView Fill::tileView() {
    if (auto copy = tilePatternImage()) return TileView::of(std::move(copy));
    return TileView::of(tileImage_);
}

void Fill::apply(cairo_t* cr, const ImageRect& box) {
    if (style_ == "solid") return setSourceColor(cr, color);
    if (style_ == "checkerboard") return applyChecker(cr, *this);
    if (style_ == "gradient") return applyGradient(cr, *this, box);
    raisef("Fill.apply: unexpected style %q", style_);
}

void Fill::fillPath(cairo_t* cr, const ImageRect& box, bool keepPath) {
    if (style_ == "checkerboard" && checkerSize_ > kRepeatedCheckerMax) {
        const int32_t s = checkerSize_;
        const uint32_t a = packPixel(color);
        const uint32_t b = packPixel(color2);
        return fillSampled(
            cr,
            [=](int64_t x, int64_t y, int32_t n, uint32_t* out) {
                checkerRow(x, y, n, s, a, b, out);
            },
            keepPath);
    }
    if (style_ == "tile") {
        if (tileZoom_ != 1.0 && !tilePatternImage()) return fillScaledSampled(cr, keepPath);
        const TileView tile = tileView();
        if (!repeatsInPlace(tile))
            return fillSampled(
                cr,
                [&tile](int64_t x, int64_t y, int32_t n, uint32_t* out) {
                    tile.readRepeated(x, y, n, out);
                },
                keepPath);
        setRepeatedSource(cr, tile);
    } else {
        apply(cr, box);
    }
    if (keepPath) return cairo_fill_preserve(cr);
    cairo_fill(cr);
}

void Fill::fillScaledSampled(cairo_t* cr, bool keepPath) {
    TileView source = TileView::of(tileImage_);
    // The pixmap drawn on shows itself as it was before the fill, as a copy would: a band may
    // read pixels that an earlier band has drawn over.
    if (painter && tileImage_.as<Pixmap>() == &painter->pixmap())
        source = TileView::of(source.copy());
    ScaledTileRows rows(source, scaledSides(source, tileZoom_));
    fillSampled(
        cr, [&rows](int64_t x, int64_t y, int32_t n, uint32_t* out) { rows(x, y, n, out); },
        keepPath);
}

bool Fill::repeatsInPlace(const TileView& tile) const noexcept {
    if (!tile.words() || tile.empty() || tile.width() > kMaxRepeatedSide
        || tile.height() > kMaxRepeatedSide)
        return false;
    // The pixmap drawn on is never the rasteriser's source, which would read what it writes.
    // It is sampled instead: its bounds run from 0 to its width (or from minus its width to
    // 0), so each pixel shows itself, read before its band is drawn.
    return !painter || tile.owner().as<Pixmap>() != &painter->pixmap();
}

void Fill::setRepeatedSource(cairo_t* cr, const TileView& tile) {
    auto* pm = tile.owner().as<Pixmap>();
    cairo_surface_t* s = pm ? surfaceOverPixmap(pm) : surfaceOver(tile.ownerCopy());
    setSurfaceSource(cr, s, CAIRO_EXTEND_REPEAT, 0, 0);
}

std::shared_ptr<TilePixels> scaleTile(const TileView& src, double zoom, std::string_view who) {
    const auto [w, h] = scaledSides(src, zoom);
    requireRasterSides(who, h, w);
    requireAllocatable(static_cast<uint64_t>(w) * static_cast<uint64_t>(h), sizeof(uint32_t));
    auto t = std::make_shared<TilePixels>();
    t->width = w;
    t->height = h;
    t->pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    if (src.empty()) return t;
    // Each column's source column, worked out once for every row.
    std::vector<int32_t> columns(static_cast<size_t>(w));
    for (int32_t x = 0; x < w; x++)
        columns[static_cast<size_t>(x)] = sourceIndex(x, src.width(), w);
    uint32_t* out = t->pixels.data();
    for (int32_t y = 0; y < h; y++) {
        const int32_t sy = sourceIndex(y, src.height(), h);
        for (int32_t sx : columns)
            *out++ = src.wordAt(sx, sy);
    }
    return t;
}

} // namespace orvek::graphics
