// The painter's saved-state stack and its limit, the path builder's bounds and retried fills,
// and records that outlive their painter.
#include "graphics/tests/painter_test_support.h"

namespace orvek::graphics::painter_test {
namespace {

TEST_F(PainterTest, SavedStatesAreBoundedAndRestoreTheContext) {
    auto p = newPainter(4, 4);
    EXPECT_EQ(faultOf([&] { p->pop(); }), "Painter.pop: no saved state");
    // Only the address matters here: push puts a different record in use, and pop must bring back
    // this very object, not a copy.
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
    // The earlier push was popped, so these 64 fill the stack from empty; the next one is refused
    // and leaves the depth at 64.
    for (int32_t i = 0; i < 64; i++)
        p->push();
    EXPECT_EQ(faultOf([&] { p->push(); }), "Stack overflow: Painter.stack");
    EXPECT_EQ(p->savedDepth(), 64);
    // After a rebind the new context holds no saves: a pop writes the restored settings.
    p->state().stroke->setLineWidth(3);
    // The new context must take up the current width, 3. The pop then has to write 7 itself,
    // because the copies were pushed while the width was 7 and this context has no cairo save to
    // go back to.
    p->bind(Pixmap::make(2, 2));
    EXPECT_EQ(cairo_get_line_width(p->context()), 3);
    p->pop();
    EXPECT_EQ(cairo_get_line_width(p->context()), 7);
    // A cairo context keeps its first error, such as a restore without a save, so success here
    // covers the earlier calls on this context too.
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
    // The bounds can be read while the path is still open.
    EXPECT_EQ(b.pixelBounds(), (ImageRect {{0, 0}, {10, 10}}));
    EXPECT_EQ(faultOf([&] { p->requireReady("circle"); }),
        "Painter.circle: pathBuilder is solid (call end first)");
    b.end();
    EXPECT_EQ(b.mode(), PathBuilderMode::Ready);
    // Closing the path adds the diagonal from (10, 10) back to (0, 0): (8, 2) lies on the filled
    // side of it and (2, 8) on the other.
    EXPECT_EQ(alphaAt(*p, 8, 2), 255);
    EXPECT_EQ(alphaAt(*p, 2, 8), 0);

    b.start(PathBuilderMode::Path, "startPath");
    b.arc({50, 50}, 10, 0, 90);
    // The bounds take in the full circle, 50 - 10 to 50 + 10, although the arc is only a quarter
    // of it.
    EXPECT_EQ(b.pixelBounds(), (ImageRect {{40, 40}, {60, 60}}));
    EXPECT_EQ(faultOf([&] { b.start(PathBuilderMode::Path, "startPath"); }),
        "PathBuilder.startPath: already in path (call end first)");
    // The refused second start left the first path open, so this end succeeds, and only the calls
    // after it fault.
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
    // A level line at y = 5 has a box of no height, which a direction gradient refuses; the same
    // line at 5.5 is accepted.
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
    // The fill fails for want of a tile image, yet the mode stays Solid and the points are kept.
    EXPECT_EQ(faultOf([&] { b.end(); }), "Fill.tile: tileImage is nil");
    EXPECT_EQ(b.mode(), PathBuilderMode::Solid);
    p->state().fill->setStyle("solid");
    // No point is added again: with a style that can paint, this second end fills the same
    // triangle.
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
        // After the push, s is a record of the saved state while f is taken from the current one,
        // so both kinds are held past the painter's end.
        p->push();
        f = p->state().font;
    }
    // The records hold their own values, so setting them still works with no painter left to pass
    // them on to.
    s->setLineWidth(3);
    f->setSize(30);
    EXPECT_EQ(s->lineWidth(), 3);
    // The builder, by contrast, cannot start a path without its painter and reports that with a
    // fault.
    EXPECT_EQ(faultOf([&] { b->start(PathBuilderMode::Path, "startPath"); }),
        "PathBuilder.startPath: its painter is gone");
}

} // namespace
} // namespace orvek::graphics::painter_test
