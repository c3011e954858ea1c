// The geometry values of the graphics library, Point, Point3, Size and Rect: immutable records
// of 64-bit float coordinates, with the pops through which members take a point or a size as
// one value or as two numbers, the integral-dimension check, and the image library's integer
// point and rectangle.
#pragma once

#include "kernel/stack.h"
#include "kernel/value.h"

#include <cstdint>
#include <numbers>
#include <string>
#include <string_view>

namespace orvek::graphics {

// Half a turn, and the radians in one of the degrees that angles are given in.
inline constexpr double kPi = std::numbers::pi;
inline constexpr double kRadPerDeg = kPi / 180;

struct PointXY {
    double x = 0, y = 0;
};
struct SizeWH {
    double w = 0, h = 0;
};

class Point final : public Object {
public:
    explicit Point(PointXY p) noexcept
        : x(p.x)
        , y(p.y) { }
    const double x, y;
    PointXY xy() const noexcept { return {x, y}; }
    static constexpr std::string_view kTypeName = "Point";
    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

class Point3 final : public Object {
public:
    Point3(double px, double py, double pz) noexcept
        : x(px)
        , y(py)
        , z(pz) { }
    const double x, y, z;
    static constexpr std::string_view kTypeName = "Point3";
    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

class Size final : public Object {
public:
    explicit Size(SizeWH s) noexcept
        : w(s.w)
        , h(s.h) { }
    const double w, h;
    SizeWH wh() const noexcept { return {w, h}; }
    static constexpr std::string_view kTypeName = "Size";
    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

// A rectangle as built, by its corner and its extent; never normalised.
class Rect final : public Object {
public:
    Rect(PointXY corner, SizeWH size) noexcept
        : topLeft(corner)
        , extent(size) { }
    const PointXY topLeft;
    const SizeWH extent;
    static constexpr std::string_view kTypeName = "Rect";
    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

// The text forms that messages print: "(%g, %g)", "(%g, %g, %g)", "%gx%g" and "[%s %s]", each
// number in the shortest form that reads back as the same 64-bit float.
std::string pointText(PointXY p);
std::string point3Text(const Point3& p);
std::string sizeText(SizeWH s);
std::string rectText(const Rect& r);

// Rounds half away from zero to an Int: 2.5 gives 3, -2.5 gives -3. Beyond the Int range it
// saturates, and a NaN gives 0.
int32_t roundToInt(double v) noexcept;
// RequireIntegralDim: a finite whole number within the Int range, else the fault
// "%s: must be integral, got %g" (who, the value).
int32_t requireIntegralDim(std::string_view who, double v);

// popPoint and popSize: a Point (or Size) on top gives its two coordinates; a number on top is
// y (or h) and the number beneath it x (or w), each taken as a Float. Anything else faults
// "expected Point or numeric, got %T" (or "expected Size or numeric, got %T").
PointXY popPoint(ValueStack& ds);
SizeWH popSize(ValueStack& ds);

// The image library's integer point, and its rectangle from Min (inclusive) to Max.
struct ImagePoint {
    int32_t x = 0, y = 0;
    friend bool operator==(const ImagePoint&, const ImagePoint&) = default;
};
struct ImageRect {
    ImagePoint min, max;
    friend bool operator==(const ImageRect&, const ImageRect&) = default;
};
// ToImagePoint: both coordinates rounded as roundToInt does.
ImagePoint toImagePoint(PointXY p) noexcept;
// ToImageRect: the width and height must be integral ("Rect.ToImageRect width", then
// "Rect.ToImageRect height"); the corners are ordered, so a negative extent reaches left or up.
ImageRect toImageRect(const Rect& r);

} // namespace orvek::graphics
