// The painter from the host side, judged by pixels worked out by hand: covered and clear
// pixels of points, lines and shapes, triangle vertices, rotation and view origins, clearing,
// and shapes cut to the pixmap.
#include "graphics/tests/painter_test_support.h"

namespace orvek::graphics::painter_test {
namespace {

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
} // namespace orvek::graphics::painter_test
