// The painter's drawings against ImageMagick's own rasteriser: each scene is drawn by both on
// a white 120 × 120 canvas and compared by ImageMagick's compare (PSNR, and the share of
// pixels differing by more than a quarter). ImageMagick's pixel centres lie on integers, so its
// drawing is shifted by half a pixel onto ours. Its paths are always closed, so open outlines
// are judged by probes instead.
#include "graphics/image_codecs.h"
#include "graphics/image_file.h"
#include "graphics/painter_shapes.h"
#include "graphics/path_builder.h"
#include "graphics/tests/shell_command.h"
#include "kernel/tests/test_support.h"

#include <cmath>
#include <filesystem>
#include <functional>

namespace orvek::graphics {
namespace {

namespace fs = std::filesystem;

// Both canvases take their size from this, but the scenes' coordinates are plain numbers written
// for 120, such as the centre 60,60 in shape().
constexpr int32_t kSide = 120;

// A scene that doesn't call this relies on a new painter filling nothing, which is why its
// ImageMagick text says "fill none".
void solidFill(Painter& p, const ColorFields& c) {
    p.state().fill->setStyle("solid");
    p.state().fill->color = c;
}

// Style, cap and join stay at the painter's defaults unless a scene sets them. The round join of
// the hexagon and the round cap of the line in the ImageMagick texts match those defaults, so a
// changed default shows up here.
void strokeWith(Painter& p, const ColorFields& c, float width) {
    p.state().stroke->color = c;
    p.state().stroke->setLineWidth(width);
}

// A circle needs rx alone. Callers add what other kinds need: w and h for a rectangle, sides for a
// polygon.
ShapeArgs shape(ShapeKind k, double rx, double ry = 0) {
    ShapeArgs s;
    s.kind = k;
    s.center = {60, 60};
    s.rx = rx;
    s.ry = ry;
    return s;
}

std::string hexagonPoints() {
    std::string pts;
    for (int k = 0; k < 6; k++) {
        // The first corner lies at -60 degrees, which with y pointing down is (80, 25.359), and
        // the last at 240 degrees, so the hexagon has a flat top.
        const double a = (-90.0 + 30 + 60.0 * k) * std::acos(-1.0) / 180;
        // The leading space separates the pairs and also parts the first one from the word
        // "polygon" it is appended to.
        pts += format(" %g,%g", 60 + 40 * std::cos(a), 60 + 40 * std::sin(a));
    }
    return pts;
}

// The two descriptions must draw the same thing. The text is placed inside a double-quoted shell
// argument, so it can hold single quotes, as the path scene does, but no double ones.
struct Scene {
    const char* name;
    std::function<void(Painter&)> draw;
    std::string theirs;
};

class ReferenceRender : public ::testing::Test {
protected:
    void SetUp() override {
        orvek::testing::requireRuntime();
        // The process id keeps test processes running at the same time from overwriting each
        // other's pictures.
        dir_ = fs::temp_directory_path() / ("orvek-paint-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ReferenceRender, ScenesMatchImageMagicksDrawing) {
    const ColorFields black = newColor(0, 0, 0, 255);
    const ColorFields red = newColor(255, 0, 0, 255);
    const ColorFields blue = newColor(0, 0, 255, 255);
    const ColorFields lime = newColor(0, 255, 0, 255);
    const ColorFields yellow = newColor(255, 255, 0, 255);
    const Scene scenes[] = {
        {"filled and stroked circle",
            [&](Painter& p) {
                solidFill(p, red);
                strokeWith(p, black, 2);
                drawShape(p, shape(ShapeKind::Circle, 40));
            },
            "fill red stroke black stroke-width 2 circle 60,60 100,60"},
        {"stroked circle",
            [&](Painter& p) {
                strokeWith(p, blue, 2);
                drawShape(p, shape(ShapeKind::Circle, 40));
            },
            "fill none stroke blue stroke-width 2 circle 60,60 100,60"},
        {"filled ellipse",
            [&](Painter& p) {
                solidFill(p, lime);
                // The outline has to be switched off by name, since a new painter strokes by
                // default, as the open outline test relies on.
                p.state().stroke->setLineStyle("none");
                drawShape(p, shape(ShapeKind::Ellipse, 50, 25));
            },
            "fill lime stroke none ellipse 60,60 50,25 0,360"},
        {"stroked rectangle",
            [&](Painter& p) {
                solidFill(p, blue);
                strokeWith(p, black, 2);
                p.state().stroke->setLineJoin("bevel");
                // The rectangle is placed by its centre: 70 by 40 around 60,60 spans 25 to 95 and
                // 40 to 80, the corners given to ImageMagick.
                ShapeArgs s = shape(ShapeKind::Rect, 0);
                s.w = 70;
                s.h = 40;
                drawShape(p, s);
            },
            "fill blue stroke black stroke-width 2 stroke-linejoin bevel rectangle 25,40 95,80"},
        {"hexagon",
            [&](Painter& p) {
                solidFill(p, yellow);
                strokeWith(p, black, 2);
                ShapeArgs s = shape(ShapeKind::Polygon, 40);
                s.sides = 6;
                drawShape(p, s);
            },
            "fill yellow stroke black stroke-width 2 stroke-linejoin round polygon"
                + hexagonPoints()},
        {"round-capped line",
            [&](Painter& p) {
                strokeWith(p, red, 6);
                drawLine(p, {20, 30}, {100, 90});
            },
            "fill none stroke red stroke-width 6 stroke-linecap round line 20,30 100,90"},
        {"dashed line",
            [&](Painter& p) {
                strokeWith(p, black, 2);
                p.state().stroke->setLineStyle("dash");
                // Round caps would lengthen each dash by half the line width at both ends,
                // narrowing the gaps of 7 to 5.
                p.state().stroke->setLineCap("butt");
                drawLine(p, {10, 60}, {110, 60});
            },
            "fill none stroke black stroke-width 2 stroke-linecap butt stroke-dasharray 8 7 "
            "line 10,60 110,60"},
        {"closed path with curves",
            [&](Painter& p) {
                solidFill(p, yellow);
                strokeWith(p, black, 2);
                PathBuilder& b = p.pathBuilder();
                b.start(PathBuilderMode::Solid, "startSolid");
                b.moveTo({20, 20});
                // With two points the curve is quadratic, control point first and end point
                // second, as in the Q command of the other text.
                b.bezierTo({60, -10}, {100, 20});
                b.lineTo({100, 100});
                b.bezierTo({60, 70}, {20, 100});
                // No line is drawn back to (20, 20). The solid mode has to close the left side
                // itself, which Z does for ImageMagick.
                b.end();
            },
            "fill yellow stroke black stroke-width 2 path 'M 20,20 Q 60,-10 100,20 L 100,100 Q "
            "60,70 20,100 Z'"},
    };
    for (const Scene& s : scenes) {
        // A new painter for each scene keeps one scene's fill, stroke and path settings out of the
        // next.
        auto p = Painter::make(Pixmap::make(kSide, kSide));
        // A new pixmap is transparent, so it is painted white first to match the xc:white canvas.
        p->pixmap().fill(newColor(255, 255, 255, 255));
        s.draw(*p);
        const std::string ours = (dir_ / "ours.png").string();
        const std::string theirs = (dir_ / "theirs.png").string();
        writeImageFile(ours, encodeImage(*imageOfPixmap(p->pixmap()), ImageFormat::Png, 0));
        commandOutput(
            format("convert -size %dx%d xc:white -draw \"affine 1 0 0 1 -0.5 -0.5 %s\" %s", kSide,
                kSide, s.theirs, theirs));
        const std::string psnr
            = commandOutput(format("compare -metric PSNR %s %s null:", ours, theirs));
        const std::string ae
            = commandOutput(format("compare -metric AE -fuzz 25%% %s %s null:", ours, theirs));
        // Identical pictures give "inf", taken as a huge finite value. Text that isn't a number
        // becomes 0, which fails this bound though it would pass the pixel count below, so this
        // check also catches a compare that gave no result.
        const double db = psnr.rfind("inf", 0) == 0 ? 1e9 : std::atof(psnr.c_str());
        EXPECT_GE(db, 25) << s.name << ": " << psnr;
        // Two per cent of 120 * 120 is 288 pixels, which leaves room for the two rasterisers to
        // differ along edges.
        EXPECT_LE(std::atof(ae.c_str()), 0.02 * kSide * kSide) << s.name << ": " << ae;
    }
}

TEST_F(ReferenceRender, OpenOutlinesStayOpen) {
    auto p = Painter::make(Pixmap::make(kSide, kSide));
    p->state().stroke->setLineWidth(3);
    PathBuilder& b = p->pathBuilder();
    b.start(PathBuilderMode::Path, "startPath");
    b.moveTo({10, 10});
    b.lineTo({100, 10});
    b.lineTo({100, 100});
    b.bezierTo({60, 110}, {10, 100});
    b.end();
    // Nothing is painted beneath the outline, so the top byte of a pixel is the stroke's own
    // coverage there, from 0 to 255.
    const auto alpha = [&](int32_t x, int32_t y) { return p->pixmap().image().at(x, y) >> 24; };
    // A stroke of width 3 along y = 10 covers 8.5 to 11.5, so pixel row 10 lies wholly inside it
    // and must be opaque. The same holds for column 100 below.
    EXPECT_EQ(alpha(50, 10), 255u);
    EXPECT_EQ(alpha(100, 50), 255u);
    // Halfway along, the curve is at (57.5, 105), so its stroke reaches up to about y = 103.5 and
    // covers this pixel. The bound is loose because the curve slopes.
    EXPECT_GT(alpha(60, 104), 128u);
    // The curve's start is not joined back to the first point.
    EXPECT_EQ(alpha(10, 55), 0u);
    // A point well inside the outline stays empty, since the path mode strokes without filling.
    EXPECT_EQ(alpha(55, 55), 0u);
}

} // namespace
} // namespace orvek::graphics
