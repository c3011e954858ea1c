// Support for the painter's tests: a painter on a pixmap of its own, its pixels read back,
// the arguments of shapes placed by hand, and the fixture that starts the runtime.
#pragma once

#include "graphics/painter_shapes.h"
#include "graphics/path_builder.h"
#include "graphics/style_value.h"
#include "kernel/tests/test_support.h"

#include <cmath>
#include <functional>
#include <numbers>

namespace orvek::graphics::painter_test {

using orvek::testing::faultOf;

inline Ref<Painter> newPainter(int32_t w, int32_t h) {
    return Painter::make(Pixmap::make(h, w));
}

inline uint32_t pixelAt(const Painter& p, int32_t x, int32_t y) {
    return p.pixmap().image().at(x, y);
}

inline int32_t alphaAt(const Painter& p, int32_t x, int32_t y) {
    return static_cast<int32_t>(pixelAt(p, x, y) >> 24);
}

inline int32_t inkedPixels(const Painter& p) {
    int32_t n = 0;
    for (uint32_t px : p.pixmap().image().pixels())
        n += px != 0;
    return n;
}

inline ShapeArgs rectAt(double cx, double cy, double w, double h, double degrees = 0) {
    ShapeArgs s;
    s.kind = ShapeKind::Rect;
    s.center = {cx, cy};
    s.w = w;
    s.h = h;
    s.degrees = degrees;
    return s;
}

inline ShapeArgs circleAt(double cx, double cy, double r) {
    ShapeArgs s;
    s.center = {cx, cy};
    s.rx = r;
    return s;
}

inline ShapeArgs polygonAt(int32_t sides, double cx, double cy, double r) {
    ShapeArgs s;
    s.kind = ShapeKind::Polygon;
    s.center = {cx, cy};
    s.rx = r;
    s.sides = sides;
    return s;
}

// Only the fill, in a solid colour.
inline void fillOnly(Painter& p, ColorFields c) {
    p.state().fill->setStyle("solid");
    p.state().fill->color = c;
    p.state().stroke->setLineStyle("none");
}

class PainterTest : public ::testing::Test {
protected:
    void SetUp() override { orvek::testing::requireRuntime(); }
};

} // namespace orvek::graphics::painter_test
