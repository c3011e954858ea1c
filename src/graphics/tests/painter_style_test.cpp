// The painter's styles, judged by pixels worked out by hand: checker cells, dash runs,
// gradient ends, tiles, and the setters that refuse what no style can be.
#include "graphics/tests/painter_test_support.h"

namespace orvek::graphics::painter_test {
namespace {

TEST_F(PainterTest, CheckerCellsStayOnThePixelGrid) {
    struct Case {
        double cx, cy;
        int32_t size;
        std::vector<std::pair<int32_t, int32_t>> even, odd;
    };
    // A cell is even when x / size + y / size, in whole numbers, is even, counted from pixel 0 and
    // not from the shape's corner. With size 3, (24, 27) gives 8 + 9 = 17 and is odd, though the
    // box itself starts at 22.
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
        // No outline may cover the fill, since some samples lie at the very edge of the box, such
        // as (22, 22) for size 3.
        p->state().stroke->setLineStyle("none");
        // The box is four cells wide and high around its centre, so for size 70 it runs past the
        // 200-pixel surface on all sides.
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
    // The default round cap would lengthen each dash by half the line width at both ends, turning
    // 8 on and 7 off into about 10 and 5.
    s.setLineCap("butt");
    drawLine(*p, {0, 5}, {64, 5});
    std::vector<int32_t> runs;
    // The line starts at x = 0, so the first run is taken to be an inked one. A run is stored only
    // when the ink changes, which leaves out the last, unfinished run.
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
    // Even entries are dashes and odd ones gaps; one pixel of slack allows for partly covered
    // pixels at the ends.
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
    // A direction runs through the centre of the box and stops at the first edges it meets: for
    // {1, 1} in a 20 by 10 box the centre is (10, 5) and the reach is 5 on each axis, giving (5,
    // 0) to (15, 10). Explicit points ignore the box, so an empty one will do.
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
        // Compared with a tolerance because the cosine of 90 degrees comes out as a tiny non-zero
        // number.
        EXPECT_NEAR(from.x, c.from.x, 1e-9);
        EXPECT_NEAR(from.y, c.from.y, 1e-9);
        EXPECT_NEAR(to.x, c.to.x, 1e-9);
        EXPECT_NEAR(to.y, c.to.y, 1e-9);
    }
    // Points are world coordinates: a view origin moves them onto the pixels.
    p->pixmap().setViewOrigin({10, 20});
    // The second value of the start point was 2, and the origin's 20 is taken off it: 2 - 20 =
    // -18.
    EXPECT_EQ(f.gradientEnds({}).first.y, -18);
    f.setGradientDir({0, 1});
    EXPECT_EQ(faultOf([&] {
        (void)f.gradientEnds({{0, 5}, {10, 5}});
    }),
        "Fill.gradient: empty path bounds for a gradient direction");
    EXPECT_EQ(faultOf([&] { f.setGradientDir({0, 0}); }), "Fill.setGradientDir: zero vector");
    // A new painter is needed because f already has its ends set.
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
    // The box runs from x = 10 to 90, so pixels 10 and 89 are its first and last columns and 50 is
    // next to the middle.
    drawShape(*p, rectAt(50, 10, 80, 10));
    // The red byte sits in bits 16 to 23 of the packed pixel; on a grey ramp one channel is
    // enough.
    const auto red
        = [&](int32_t x) { return static_cast<int32_t>((pixelAt(*p, x, 10) >> 16) & 0xff); };
    EXPECT_LE(red(10), 8);
    EXPECT_GE(red(89), 255 - 8);
    EXPECT_NEAR(red(50), 128, 8);
}

TEST_F(PainterTest, TilesRepeatFromPixelZeroAndScaleByNearestPixel) {
    // Three wide and two high, stored row by row, so 1, 2, 3 is the top row.
    const TileView src
        = TileView::of(std::make_shared<const TilePixels>(TilePixels {3, 2, {1, 2, 3, 4, 5, 6}}));
    struct Case {
        double zoom;
        int32_t w, h;
        std::vector<uint32_t> pixels;
    };
    // At 1.5 the size 4.5 by 3 becomes 5 by 3. The source column is x * 3 / 5 cut to a whole
    // number, 0, 0, 1, 1, 2, so the rounded width is used and not the zoom, and the row is y * 2 /
    // 3, or 0, 0, 1. At 0.1 a size of at least one pixel is kept.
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
    // The message gives height before width: 2 * 100000, then 3 * 100000.
    EXPECT_EQ(faultOf([&] { (void)scaleTile(src, 1e5, "Fill.tile"); }),
        "Fill.tile: 200000×300000 is too large");

    auto p = newPainter(8, 8);
    // Pixmap takes rows before columns, so this tile is 3 wide and 2 high, and the blue pixel is
    // at column 2 of row 1.
    auto tile = Pixmap::make(2, 3);
    tile->put(0, 0, newColor(255, 0, 0, 255));
    tile->put(1, 2, newColor(0, 0, 255, 255));
    Fill& f = *p->state().fill;
    f.setStyle("tile");
    p->state().stroke->setLineStyle("none");
    // The tile style can be set without an image; the fault comes only when something is drawn.
    EXPECT_EQ(faultOf([&] { drawShape(*p, rectAt(4, 4, 8, 8)); }), "Fill.tile: tileImage is nil");
    f.setTileImage(Value::of(tile));
    drawShape(*p, rectAt(4, 4, 8, 8));
    // Tiles are counted from pixel 0: (3, 2) falls on column 0, row 0, (5, 3) on column 2, row 1,
    // and (4, 2) on a pixel that was never put.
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
    // Sends the empty text through the style value and back, so the setters get what such a value
    // reads as.
    const auto empty = [](StyleKind k) { return styleTextOf(k, styleValue(k, "")); };
    const float nan = std::nanf("");
    struct Case {
        std::function<void()> set;
        const char* fault;
    };
    // NaN fails every comparison, including greater than zero, and so gets the positive message,
    // while infinity passes that test and is refused as not finite.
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
    // Nothing was set successfully above, so these are still the values a new painter starts with.
    EXPECT_EQ(s.lineCap(), "round");
    EXPECT_EQ(s.lineStyle(), "solid");
    EXPECT_EQ(s.lineWidth(), 1);
    EXPECT_EQ(f.style(), "none");
    EXPECT_EQ(f.tileZoom(), 1);
    EXPECT_EQ(p->state().font->size(), 12);
    // Shows that no refused value left the cairo context in its lasting error state.
    EXPECT_EQ(cairo_status(p->context()), CAIRO_STATUS_SUCCESS);
}

} // namespace
} // namespace orvek::graphics::painter_test
