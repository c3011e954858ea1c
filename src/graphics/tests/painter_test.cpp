// The painter from the host side, judged by pixels worked out by hand: covered and clear
// pixels of lines and shapes, checker cells, dash runs, gradient ends, polygon vertices, the
// saved-state stack and its limit, and the path builder's bounds and retried fills.
#include "graphics/painter_shapes.h"
#include "graphics/path_builder.h"
#include "graphics/style_value.h"
#include "kernel/tests/test_support.h"

#include <cmath>
#include <functional>
#include <numbers>

namespace orvek::graphics {
namespace {

using orvek::testing::faultOf;

Ref<Painter> newPainter(int32_t w, int32_t h) {
    return Painter::make(Pixmap::make(h, w));
}

uint32_t pixelAt(const Painter& p, int32_t x, int32_t y) {
    return p.pixmap().image().at(x, y);
}

int32_t alphaAt(const Painter& p, int32_t x, int32_t y) {
    return static_cast<int32_t>(pixelAt(p, x, y) >> 24);
}

int32_t inkedPixels(const Painter& p) {
    int32_t n = 0;
    for (uint32_t px : p.pixmap().image().pixels())
        n += px != 0;
    return n;
}

ShapeArgs rectAt(double cx, double cy, double w, double h, double degrees = 0) {
    ShapeArgs s;
    s.kind = ShapeKind::Rect;
    s.center = {cx, cy};
    s.w = w;
    s.h = h;
    s.degrees = degrees;
    return s;
}

ShapeArgs circleAt(double cx, double cy, double r) {
    ShapeArgs s;
    s.center = {cx, cy};
    s.rx = r;
    return s;
}

ShapeArgs polygonAt(int32_t sides, double cx, double cy, double r) {
    ShapeArgs s;
    s.kind = ShapeKind::Polygon;
    s.center = {cx, cy};
    s.rx = r;
    s.sides = sides;
    return s;
}

// Only the fill, in a solid colour.
void fillOnly(Painter& p, ColorFields c) {
    p.state().fill->setStyle("solid");
    p.state().fill->color = c;
    p.state().stroke->setLineStyle("none");
}

class PainterTest : public ::testing::Test {
protected:
    void SetUp() override { orvek::testing::requireRuntime(); }
};

TEST_F(PainterTest, PixelRoundsHalfAwayFromZeroAndIgnoresPointsOutside) {
    auto p = newPainter(4, 3);
    EXPECT_EQ(inkedPixels(*p), 0);
    p->pixel({1.5, 0.4}, p->state().stroke->color);
    EXPECT_EQ(pixelAt(*p, 2, 0), 0xff000000u);
    p->pixel({-0.5, 0}, newColor(255, 0, 0, 255));
    p->pixel({3.5, 1}, newColor(255, 0, 0, 255));
    EXPECT_EQ(inkedPixels(*p), 1);
    // A translucent colour replaces the pixel with its premultiplied words, unblended.
    p->pixel({2, 0}, newColor(255, 0, 0, 128));
    EXPECT_EQ(pixelAt(*p, 2, 0), 0x80800000u);
}

TEST_F(PainterTest, ShapesCoverTheirPixels) {
    const ColorFields red = newColor(255, 0, 0, 255);
    struct Probe {
        int32_t x, y;
        uint32_t want;
    };
    struct Case {
        const char* name;
        std::function<void(Painter&)> draw;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        // Width 2 with butt caps along y = 5 covers rows 4 and 5 from x = 2 to 11.
        {"horizontal line",
            [](Painter& p) {
                p.state().stroke->setLineWidth(2);
                p.state().stroke->setLineCap("butt");
                drawLine(p, {2, 5}, {12, 5});
            },
            {{2, 4, 0xff000000u}, {11, 5, 0xff000000u}, {6, 4, 0xff000000u}, {1, 5, 0}, {12, 5, 0},
                {6, 3, 0}, {6, 6, 0}}},
        // 8 × 6 about (10, 10): x from 6 to 13, y from 7 to 12.
        {"filled rectangle",
            [red](Painter& p) {
                fillOnly(p, red);
                drawShape(p, rectAt(10, 10, 8, 6));
            },
            {{6, 7, 0xffff0000u}, {13, 12, 0xffff0000u}, {5, 7, 0}, {14, 7, 0}, {6, 6, 0},
                {6, 13, 0}}},
        {"outline circle leaves its centre clear",
            [](Painter& p) { drawShape(p, circleAt(10, 10, 6)); }, {{10, 10, 0}, {0, 0, 0}}},
        {"filled circle sets its centre",
            [red](Painter& p) {
                fillOnly(p, red);
                drawShape(p, circleAt(10, 10, 6));
            },
            {{10, 10, 0xffff0000u}, {7, 10, 0xffff0000u}, {10, 3, 0}, {17, 10, 0}}},
        // A square with r = 10√2 about (20, 20) has its corners at 10 and 30.
        {"square polygon has a flat top edge",
            [red](Painter& p) {
                fillOnly(p, red);
                drawShape(p, polygonAt(4, 20, 20, 10 * std::sqrt(2.0)));
            },
            {{10, 10, 0xffff0000u}, {20, 10, 0xffff0000u}, {29, 10, 0xffff0000u},
                {29, 29, 0xffff0000u}, {20, 9, 0}, {30, 20, 0}}},
        {"a view origin shifts the drawing",
            [red](Painter& p) {
                fillOnly(p, red);
                p.pixmap().setViewOrigin({10, 10});
                drawShape(p, circleAt(10, 10, 4));
            },
            {{0, 0, 0xffff0000u}, {2, 0, 0xffff0000u}, {0, 2, 0xffff0000u}, {10, 10, 0}}},
    };
    for (const Case& c : cases) {
        auto p = newPainter(40, 40);
        c.draw(*p);
        for (const Probe& pr : c.probes)
            EXPECT_EQ(pixelAt(*p, pr.x, pr.y), pr.want) << c.name << " at " << pr.x << "," << pr.y;
    }
}

TEST_F(PainterTest, NothingIsDrawnWithoutFillOrStrokeAndThePathIsCleared) {
    auto p = newPainter(20, 20);
    p->state().stroke->setLineStyle("none");
    drawShape(*p, circleAt(10, 10, 5));
    drawLine(*p, {0, 0}, {20, 20});
    EXPECT_EQ(inkedPixels(*p), 0);
    EXPECT_FALSE(cairo_has_current_point(p->context()));
}

TEST_F(PainterTest, TriangleApexIsOneVertexStraightUp) {
    auto p = newPainter(40, 40);
    fillOnly(*p, newColor(0, 0, 255, 255));
    drawShape(*p, polygonAt(3, 20.5, 20, 10));
    // The apex lies at (20.5, 10): nothing above row 10, and the top row peaks at x = 20.
    for (int32_t x = 0; x < 40; x++)
        EXPECT_EQ(alphaAt(*p, x, 9), 0) << x;
    int32_t best = -1;
    for (int32_t x = 0; x < 40; x++)
        if (best < 0 || alphaAt(*p, x, 10) > alphaAt(*p, best, 10)) best = x;
    EXPECT_EQ(best, 20);
    EXPECT_EQ(alphaAt(*p, 18, 10), 0);
    EXPECT_EQ(alphaAt(*p, 22, 10), 0);
}

TEST_F(PainterTest, RotationByZeroAndViewOriginsChangeNothing) {
    const auto pixels = [](const Painter& p) {
        auto px = p.pixmap().image().pixels();
        return std::vector<uint32_t>(px.begin(), px.end());
    };
    auto a = newPainter(30, 30);
    auto b = newPainter(30, 30);
    drawShape(*a, rectAt(15, 15, 10, 6));
    drawShape(*b, rectAt(15, 15, 10, 6, 0));
    EXPECT_EQ(pixels(*a), pixels(*b));
    auto c = newPainter(30, 30);
    c->pixmap().setViewOrigin({-5, 7});
    drawShape(*c, rectAt(10, 22, 10, 6));
    EXPECT_EQ(pixels(*a), pixels(*c));
    // A quarter turn of a 10 × 6 rectangle stands 6 wide and 10 high.
    auto d = newPainter(30, 30);
    fillOnly(*d, newColor(0, 0, 0, 255));
    drawShape(*d, rectAt(15, 15, 10, 6, 90));
    EXPECT_EQ(alphaAt(*d, 12, 10), 255);
    EXPECT_EQ(alphaAt(*d, 17, 19), 255);
    EXPECT_EQ(alphaAt(*d, 11, 15), 0);
    EXPECT_EQ(alphaAt(*d, 15, 9), 0);
}

TEST_F(PainterTest, CheckerCellsStayOnThePixelGrid) {
    struct Case {
        double cx, cy;
        int32_t size;
        std::vector<std::pair<int32_t, int32_t>> even, odd;
    };
    const Case cases[] = {
        {8, 8, 8, {{0, 0}, {8, 8}, {7, 7}}, {{8, 0}, {0, 8}, {15, 7}}},
        {28, 28, 8, {{24, 24}, {32, 32}}, {{24, 32}, {32, 24}}},
        {28, 28, 3, {{24, 24}, {27, 27}, {22, 22}}, {{24, 27}, {27, 24}}},
        // Larger cells than the repeated pattern serves are painted over the box alone.
        {100, 100, 70, {{40, 40}, {69, 69}, {140, 140}}, {{70, 69}, {69, 70}}},
    };
    const ColorFields even = newColor(255, 0, 0, 255);
    const ColorFields odd = newColor(0, 0, 255, 255);
    for (const Case& c : cases) {
        auto p = newPainter(200, 200);
        Fill& f = *p->state().fill;
        f.setStyle("checkerboard");
        f.setCheckerSize(c.size);
        f.color = even;
        f.color2 = odd;
        p->state().stroke->setLineStyle("none");
        drawShape(*p, rectAt(c.cx, c.cy, 2.0 * c.size * 2, 2.0 * c.size * 2));
        for (auto [x, y] : c.even)
            EXPECT_EQ(pixelAt(*p, x, y), packPixel(even)) << c.size << " " << x << "," << y;
        for (auto [x, y] : c.odd)
            EXPECT_EQ(pixelAt(*p, x, y), packPixel(odd)) << c.size << " " << x << "," << y;
    }
}

TEST_F(PainterTest, DashesOfWidthTwoRunEightOnAndSevenOff) {
    auto p = newPainter(64, 10);
    Stroke& s = *p->state().stroke;
    s.setLineWidth(2);
    s.setLineStyle("dash");
    EXPECT_EQ(s.dashes(), (std::vector<double> {8, 7}));
    s.setLineCap("butt");
    drawLine(*p, {0, 5}, {64, 5});
    std::vector<int32_t> runs;
    bool on = true;
    int32_t n = 0;
    for (int32_t x = 0; x < 64; x++) {
        const bool inked = alphaAt(*p, x, 5) > 127;
        if (inked != on) {
            runs.push_back(n);
            on = inked;
            n = 0;
        }
        n++;
    }
    ASSERT_GE(runs.size(), 4u);
    for (size_t i = 0; i < 4; i++)
        EXPECT_NEAR(runs[i], i % 2 == 0 ? 8 : 7, 1) << i;
    s.setLineStyle("dotDash");
    EXPECT_EQ(s.dashes(), (std::vector<double> {8, 8, 2, 8}));
    s.setLineStyle("dot");
    EXPECT_EQ(s.dashes(), (std::vector<double> {2, 7}));
}

TEST_F(PainterTest, GradientEndsFollowPointsOrTheShapesBox) {
    auto p = newPainter(100, 100);
    Fill& f = *p->state().fill;
    struct Case {
        std::function<void()> set;
        ImageRect box;
        PointXY from, to;
    };
    const Case cases[] = {
        {[&f] {
             f.setGradientDir({1, 0});
         },
            {{40, 40}, {60, 60}}, {40, 50}, {60, 50}},
        {[&f] {
             const double t = 90 * std::acos(-1.0) / 180;
             f.setGradientDir({std::cos(t), std::sin(t)});
         },
            {{40, 40}, {60, 60}}, {50, 40}, {50, 60}},
        {[&f] {
             f.setGradientDir({1, 1});
         },
            {{0, 0}, {20, 10}}, {5, 0}, {15, 10}},
        {[&f] {
             f.setGradientFromTo({1, 2}, {3, 4});
         },
            {{0, 0}, {0, 0}}, {1, 2}, {3, 4}},
    };
    for (const Case& c : cases) {
        c.set();
        const auto [from, to] = f.gradientEnds(c.box);
        EXPECT_NEAR(from.x, c.from.x, 1e-9);
        EXPECT_NEAR(from.y, c.from.y, 1e-9);
        EXPECT_NEAR(to.x, c.to.x, 1e-9);
        EXPECT_NEAR(to.y, c.to.y, 1e-9);
    }
    // Points are world coordinates: a view origin moves them onto the pixels.
    p->pixmap().setViewOrigin({10, 20});
    EXPECT_EQ(f.gradientEnds({}).first.y, -18);
    f.setGradientDir({0, 1});
    EXPECT_EQ(faultOf([&] {
        (void)f.gradientEnds({{0, 5}, {10, 5}});
    }),
        "Fill.gradient: empty path bounds for a gradient direction");
    EXPECT_EQ(faultOf([&] { f.setGradientDir({0, 0}); }), "Fill.setGradientDir: zero vector");
    auto fresh = newPainter(4, 4);
    fresh->state().fill->setStyle("gradient");
    EXPECT_EQ(faultOf([&] { drawShape(*fresh, circleAt(2, 2, 1)); }),
        "Fill.gradient: call setGradientFromTo, setGradientRect, setGradientDegrees, or "
        "setGradientDir first");
}

TEST_F(PainterTest, DirectionGradientRunsFromEdgeToEdge) {
    auto p = newPainter(100, 20);
    Fill& f = *p->state().fill;
    f.setStyle("gradient");
    f.color = newColor(0, 0, 0, 255);
    f.color2 = newColor(255, 255, 255, 255);
    f.setGradientDir({1, 0});
    p->state().stroke->setLineStyle("none");
    drawShape(*p, rectAt(50, 10, 80, 10));
    const auto red
        = [&](int32_t x) { return static_cast<int32_t>((pixelAt(*p, x, 10) >> 16) & 0xff); };
    EXPECT_LE(red(10), 8);
    EXPECT_GE(red(89), 255 - 8);
    EXPECT_NEAR(red(50), 128, 8);
}

TEST_F(PainterTest, TilesRepeatFromPixelZeroAndScaleByNearestPixel) {
    TilePixels src {3, 2, {1, 2, 3, 4, 5, 6}};
    struct Case {
        double zoom;
        int32_t w, h;
        std::vector<uint32_t> pixels;
    };
    const Case cases[] = {
        {0.1, 1, 1, {1}},
        {1.5, 5, 3, {1, 1, 2, 2, 3, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6}},
        {2, 6, 4, {1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6}},
    };
    for (const Case& c : cases) {
        auto t = scaleTile(src, c.zoom, "Fill.tile");
        EXPECT_EQ(t->width, c.w) << c.zoom;
        EXPECT_EQ(t->height, c.h) << c.zoom;
        EXPECT_EQ(t->pixels, c.pixels) << c.zoom;
    }
    EXPECT_EQ(faultOf([&] { (void)scaleTile(src, 1e5, "Fill.tile"); }),
        "Fill.tile: 200000×300000 is too large");

    auto p = newPainter(8, 8);
    auto tile = Pixmap::make(2, 3);
    tile->put(0, 0, newColor(255, 0, 0, 255));
    tile->put(1, 2, newColor(0, 0, 255, 255));
    Fill& f = *p->state().fill;
    f.setStyle("tile");
    p->state().stroke->setLineStyle("none");
    EXPECT_EQ(faultOf([&] { drawShape(*p, rectAt(4, 4, 8, 8)); }), "Fill.tile: tileImage is nil");
    f.setTileImage(Value::of(tile));
    drawShape(*p, rectAt(4, 4, 8, 8));
    EXPECT_EQ(pixelAt(*p, 3, 2), 0xffff0000u);
    EXPECT_EQ(pixelAt(*p, 5, 3), 0xff0000ffu);
    EXPECT_EQ(pixelAt(*p, 4, 2), 0u);
    // Setting the same zoom keeps the cached copy; a new zoom drops it.
    f.setTileZoom(2);
    const auto cached = f.tilePatternImage();
    f.setTileZoom(2);
    EXPECT_EQ(f.tilePatternImage(), cached);
    f.setTileZoom(3);
    EXPECT_NE(f.tilePatternImage(), cached);
}

TEST_F(PainterTest, SettersRefuseTheEmptyStyleAndBadNumbersAndKeepTheirValue) {
    auto p = newPainter(4, 4);
    Stroke& s = *p->state().stroke;
    Fill& f = *p->state().fill;
    const auto empty = [](StyleKind k) { return styleTextOf(k, styleValue(k, "")); };
    const float nan = std::nanf("");
    struct Case {
        std::function<void()> set;
        const char* fault;
    };
    const Case cases[] = {
        {[&] { s.setLineCap(empty(StyleKind::LineCap)); }, "LineCap: unknown \"\""},
        {[&] { s.setLineJoin(empty(StyleKind::LineJoin)); }, "LineJoin: unknown \"\""},
        {[&] { s.setLineStyle(empty(StyleKind::LineStyle)); }, "Stroke.lineStyle: unknown \"\""},
        {[&] { f.setStyle(empty(StyleKind::FillStyle)); }, "Fill.style: unknown \"\""},
        {[&] { s.setLineWidth(nan); }, "Stroke.lineWidth: must be positive, got NaN"},
        {[&] { s.setLineWidth(INFINITY); }, "Stroke.lineWidth: must be finite, got +Inf"},
        {[&] { f.setTileZoom(nan); }, "Fill.tileZoom: must be positive, got NaN"},
        {[&] { p->state().font->setSize(INFINITY); }, "Font.size: must be finite, got +Inf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(faultOf(c.set), c.fault);
    EXPECT_EQ(s.lineCap(), "round");
    EXPECT_EQ(s.lineStyle(), "solid");
    EXPECT_EQ(s.lineWidth(), 1);
    EXPECT_EQ(f.style(), "none");
    EXPECT_EQ(f.tileZoom(), 1);
    EXPECT_EQ(p->state().font->size(), 12);
    EXPECT_EQ(cairo_status(p->context()), CAIRO_STATUS_SUCCESS);
}

TEST_F(PainterTest, SavedStatesAreBoundedAndRestoreTheContext) {
    auto p = newPainter(4, 4);
    EXPECT_EQ(faultOf([&] { p->pop(); }), "Painter.pop: no saved state");
    Stroke* before = p->state().stroke.get();
    p->push();
    EXPECT_NE(p->state().stroke.get(), before);
    p->state().stroke->setLineWidth(5);
    EXPECT_EQ(cairo_get_line_width(p->context()), 5);
    // A record of the saved state keeps its changes to itself until it is restored.
    before->setLineWidth(7);
    EXPECT_EQ(cairo_get_line_width(p->context()), 5);
    p->pop();
    EXPECT_EQ(p->state().stroke.get(), before);
    EXPECT_EQ(p->state().stroke->lineWidth(), 7);
    EXPECT_EQ(cairo_get_line_width(p->context()), 7);
    for (int32_t i = 0; i < 64; i++)
        p->push();
    EXPECT_EQ(faultOf([&] { p->push(); }), "Stack overflow: Painter.stack");
    EXPECT_EQ(p->savedDepth(), 64);
    // After a rebind the new context holds no saves: a pop writes the restored settings.
    p->state().stroke->setLineWidth(3);
    p->bind(Pixmap::make(2, 2));
    EXPECT_EQ(cairo_get_line_width(p->context()), 3);
    p->pop();
    EXPECT_EQ(cairo_get_line_width(p->context()), 7);
    EXPECT_EQ(cairo_status(p->context()), CAIRO_STATUS_SUCCESS);
}

TEST_F(PainterTest, PathBuilderRecordsBoundsAndClosesSolids) {
    auto p = newPainter(20, 20);
    PathBuilder& b = p->pathBuilder();
    fillOnly(*p, newColor(0, 0, 0, 255));
    b.start(PathBuilderMode::Solid, "startSolid");
    b.moveTo({0, 0});
    b.lineTo({10, 0});
    b.lineTo({10, 10});
    EXPECT_EQ(b.pixelBounds(), (ImageRect {{0, 0}, {10, 10}}));
    EXPECT_EQ(faultOf([&] { p->requireReady("circle"); }),
        "Painter.circle: pathBuilder is solid (call end first)");
    b.end();
    EXPECT_EQ(b.mode(), PathBuilderMode::Ready);
    EXPECT_EQ(alphaAt(*p, 8, 2), 255);
    EXPECT_EQ(alphaAt(*p, 2, 8), 0);

    b.start(PathBuilderMode::Path, "startPath");
    b.arc({50, 50}, 10, 0, 90);
    EXPECT_EQ(b.pixelBounds(), (ImageRect {{40, 40}, {60, 60}}));
    EXPECT_EQ(faultOf([&] { b.start(PathBuilderMode::Path, "startPath"); }),
        "PathBuilder.startPath: already in path (call end first)");
    b.end();
    EXPECT_EQ(faultOf([&] {
        b.moveTo({1, 1});
    }),
        "PathBuilder.moveTo: not started (startPath or startSolid)");
    EXPECT_EQ(faultOf([&] { b.end(); }), "PathBuilder.end: not started (startPath or startSolid)");
}

TEST_F(PainterTest, SolidPathFillFailuresLeaveThePathOpenForARetry) {
    struct Case {
        double y;
        std::string fault;
    };
    const Case cases[] = {
        {5, "Fill.gradient: empty path bounds for a gradient direction"},
        {5.5, ""},
    };
    for (const Case& c : cases) {
        auto p = newPainter(20, 20);
        Fill& f = *p->state().fill;
        f.setStyle("gradient");
        f.setGradientDir({1, 0});
        PathBuilder& b = p->pathBuilder();
        b.start(PathBuilderMode::Solid, "startSolid");
        b.moveTo({0, c.y});
        b.lineTo({10, c.y});
        EXPECT_EQ(faultOf([&] { b.end(); }), c.fault) << c.y;
    }
    auto p = newPainter(20, 20);
    fillOnly(*p, newColor(0, 0, 0, 255));
    p->state().fill->setStyle("tile");
    PathBuilder& b = p->pathBuilder();
    b.start(PathBuilderMode::Solid, "startSolid");
    b.moveTo({0, 0});
    b.lineTo({10, 0});
    b.lineTo({10, 10});
    EXPECT_EQ(faultOf([&] { b.end(); }), "Fill.tile: tileImage is nil");
    EXPECT_EQ(b.mode(), PathBuilderMode::Solid);
    p->state().fill->setStyle("solid");
    b.end();
    EXPECT_EQ(alphaAt(*p, 8, 2), 255);
}

TEST_F(PainterTest, RecordsAndTheBuilderOutliveTheirPainter) {
    Ref<PathBuilder> b;
    Ref<Stroke> s;
    Ref<Font> f;
    {
        auto p = newPainter(2, 2);
        b = Ref<PathBuilder>(&p->pathBuilder());
        s = p->state().stroke;
        p->push();
        f = p->state().font;
    }
    s->setLineWidth(3);
    f->setSize(30);
    EXPECT_EQ(s->lineWidth(), 3);
    EXPECT_EQ(faultOf([&] { b->start(PathBuilderMode::Path, "startPath"); }),
        "PathBuilder.startPath: its painter is gone");
}

TEST_F(PainterTest, ClearIgnoresTheViewOriginAndAnOpenPath) {
    auto p = newPainter(6, 6);
    fillOnly(*p, newColor(9, 9, 9, 255));
    drawShape(*p, rectAt(3, 3, 6, 6));
    p->pixmap().setViewOrigin({4, 4});
    p->pathBuilder().start(PathBuilderMode::Path, "startPath");
    p->pathBuilder().moveTo({0, 0});
    p->clear();
    EXPECT_EQ(inkedPixels(*p), 0);
    EXPECT_EQ(p->pathBuilder().mode(), PathBuilderMode::Path);
    EXPECT_TRUE(cairo_has_current_point(p->context()));
}

// A shape reaching far past a 50×50 pixmap is cut to what lands on it. Drawn again on a pixmap
// wide enough to take it whole, moved by a whole number of pixels, the same 50×50 window holds
// the same pixels within a level or two of smoothing; a shape of a huge radius is drawn at once.
TEST_F(PainterTest, ShapesFarPastThePixmapAreCutToWhatLandsOnIt) {
    auto ellipse = [](double cx, double cy, double rx, double ry, double degrees) {
        ShapeArgs s = circleAt(cx, cy, rx);
        s.kind = ShapeKind::Ellipse;
        s.ry = ry;
        s.degrees = degrees;
        return s;
    };
    // The top right corner's arc passes the window's middle at 45°.
    ShapeArgs rounded = rectAt(-12339, 12389, 30000, 30000, 0);
    rounded.kind = ShapeKind::RoundedRect;
    rounded.corner = 9000;
    struct Case {
        const char* name;
        ShapeArgs shape;
    };
    const Case cases[] = {
        {"circle across", circleAt(-12000, 25, 12030)},
        {"circle covering", circleAt(25, 25, 30000)},
        {"circle missing", circleAt(-30000, 25, 29990)},
        {"rounded corner", rounded},
        {"heptagon", polygonAt(7, -11100, 30, 12040)},
    };
    constexpr int32_t kShift = 30000;
    for (const Case& c : cases) {
        auto small = newPainter(50, 50);
        auto wide = newPainter(kShift + 50, 50);
        for (Painter* p : {small.get(), wide.get()}) {
            p->state().fill->setStyle("solid");
            p->state().fill->color = newColor(0, 0, 255, 255);
            p->state().stroke->setLineWidth(3);
        }
        drawShape(*small, c.shape);
        ShapeArgs moved = c.shape;
        moved.center.x += kShift;
        drawShape(*wide, moved);
        int32_t worst = 0;
        for (int32_t y = 0; y < 50; y++) {
            for (int32_t x = 0; x < 50; x++) {
                const uint32_t a = pixelAt(*small, x, y), b = pixelAt(*wide, x + kShift, y);
                for (int shift = 0; shift < 32; shift += 8) {
                    worst = std::max(worst,
                        std::abs(int32_t((a >> shift) & 0xff) - int32_t((b >> shift) & 0xff)));
                }
            }
        }
        EXPECT_LE(worst, 8) << c.name;
    }
    // A turned ellipse against its own equation: the painter's whole ellipse is made of
    // curves that stray pixels from the true one at this size, so every pixel one pixel or
    // more from the true edge is judged, covered inside and clear outside.
    const ShapeArgs turned = ellipse(-5580, 40, 14000, 3000, 30);
    auto e = newPainter(50, 50);
    fillOnly(*e, newColor(0, 0, 255, 255));
    drawShape(*e, turned);
    const double t = 30 * std::numbers::pi / 180;
    auto inside = [&](double x, double y) {
        const double dx = x - turned.center.x, dy = y - turned.center.y;
        const double u = dx * std::cos(t) + dy * std::sin(t),
                     v = -dx * std::sin(t) + dy * std::cos(t);
        return (u / turned.rx) * (u / turned.rx) + (v / turned.ry) * (v / turned.ry) <= 1;
    };
    int32_t judged = 0, covered = 0;
    for (int32_t y = 0; y < 50; y++) {
        for (int32_t x = 0; x < 50; x++) {
            int in = 0;
            for (int k = 0; k < 9; k++)
                in += inside(x + 0.5 + k % 3 - 1, y + 0.5 + k / 3 - 1);
            if (in != 0 && in != 9) continue;
            judged++;
            covered += in == 9;
            EXPECT_EQ(alphaAt(*e, x, y), in == 9 ? 255 : 0) << x << "," << y;
        }
    }
    EXPECT_GT(covered, 0);
    EXPECT_LT(covered, judged);
    // A circle of radius 1e25 around the pixmap covers every pixel, and one beside it none.
    auto p = newPainter(50, 50);
    fillOnly(*p, newColor(0, 0, 255, 255));
    drawShape(*p, circleAt(25, 25, 1e25));
    EXPECT_EQ(inkedPixels(*p), 2500);
    EXPECT_EQ(pixelAt(*p, 49, 49), 0xff0000ffu);
    auto q = newPainter(50, 50);
    fillOnly(*q, newColor(0, 0, 255, 255));
    drawShape(*q, circleAt(-2e25, 25, 1e25));
    EXPECT_EQ(inkedPixels(*q), 0);
}

} // namespace
} // namespace orvek::graphics
