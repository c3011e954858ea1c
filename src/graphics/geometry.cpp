// Geometry values: their text forms, rounding and the integral check, the pops of a point or a
// size, and the conversions to the image library's integer point and rectangle.
#include "graphics/geometry.h"

#include "kernel/error.h"
#include "kernel/format.h"
#include "types/scalar_types.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvek::graphics {

namespace {

constexpr double kIntMin = std::numeric_limits<int32_t>::min();
constexpr double kIntMax = std::numeric_limits<int32_t>::max();

// Within the Int range a whole double converts exactly; outside it the conversion would be
// undefined, so the caller has already refused or saturated it.
int32_t saturatedInt(double whole) noexcept {
    if (std::isnan(whole)) return 0;
    if (whole <= kIntMin) return std::numeric_limits<int32_t>::min();
    if (whole >= kIntMax) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(whole);
}

int32_t saturatedSum(int32_t a, int32_t b) noexcept {
    const int64_t s = static_cast<int64_t>(a) + b;
    return static_cast<int32_t>(std::clamp<int64_t>(
        s, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

std::string pointText(PointXY p) {
    return format("(%g, %g)", p.x, p.y);
}

std::string point3Text(const Point3& p) {
    return format("(%g, %g, %g)", p.x, p.y, p.z);
}

std::string sizeText(SizeWH s) {
    return format("%gx%g", s.w, s.h);
}

std::string rectText(const Rect& r) {
    return format("[%s %s]", pointText(r.topLeft), sizeText(r.extent));
}

int32_t roundToInt(double v) noexcept {
    // std::round rounds halves away from zero, for magnitudes below 1 as well.
    return saturatedInt(std::round(v));
}

int32_t requireIntegralDim(std::string_view who, double v) {
    if (!std::isfinite(v) || std::trunc(v) != v || v < kIntMin || v > kIntMax)
        raisef("%s: must be integral, got %g", who, v);
    return static_cast<int32_t>(v);
}

PointXY popPoint(ValueStack& ds) {
    Value top = ds.pop();
    if (const auto* p = top.as<Point>()) return p->xy();
    if (!top.isNumeric()) raisef("expected Point or numeric, got %T", top);
    const auto y = static_cast<double>(checkCoerceNumericToFloat(top));
    const auto x = static_cast<double>(checkCoerceNumericToFloat(ds.pop()));
    return {x, y};
}

SizeWH popSize(ValueStack& ds) {
    Value top = ds.pop();
    if (const auto* s = top.as<Size>()) return s->wh();
    if (!top.isNumeric()) raisef("expected Size or numeric, got %T", top);
    const auto h = static_cast<double>(checkCoerceNumericToFloat(top));
    const auto w = static_cast<double>(checkCoerceNumericToFloat(ds.pop()));
    return {w, h};
}

ImagePoint toImagePoint(PointXY p) noexcept {
    return {roundToInt(p.x), roundToInt(p.y)};
}

ImageRect toImageRect(const Rect& r) {
    const int32_t w = requireIntegralDim("Rect.ToImageRect width", r.extent.w);
    const int32_t h = requireIntegralDim("Rect.ToImageRect height", r.extent.h);
    const ImagePoint a = toImagePoint(r.topLeft);
    const ImagePoint b {saturatedSum(a.x, w), saturatedSum(a.y, h)};
    return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
}

} // namespace orvek::graphics
