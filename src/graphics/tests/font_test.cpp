// Text layout from the host side: line origins for the twelve alignments, word wrap with a
// measure of fixed width, the alignment flags, the built-in faces and their metrics, drawn
// text landing where its alignment puts it, and two threads drawing text at once.
#include "graphics/painter_shapes.h"
#include "kernel/tests/test_support.h"

#include <thread>

namespace orvek::graphics {
namespace {

using orvek::testing::faultOf;

class FontTest : public ::testing::Test {
protected:
    void SetUp() override { orvek::testing::requireRuntime(); }
};

TEST_F(FontTest, LineOriginsFollowTheTwelveAlignments) {
    // Two lines 40 and 20 wide, ascent 9, descent 3, line height 14: the block is 17 high.
    const std::vector<double> widths {40, 20};
    struct Case {
        int32_t align;
        PointXY at;
        double x0, x1, y0;
    };
    const Case cases[] = {
        {17, {0, 0}, 0, 0, 9},
        {18, {0, 0}, -20, -10, 9},
        {20, {100, 0}, 60, 80, 9},
        {33, {0, 50}, 0, 0, 50 - (17 - 9) / 2.0},
        {34, {50, 50}, 30, 40, 46},
        {36, {100, 50}, 60, 80, 46},
        {65, {0, 50}, 0, 0, 50},
        {66, {50, 50}, 30, 40, 50},
        {68, {100, 50}, 60, 80, 50},
        {129, {0, 50}, 0, 0, 33},
        {130, {50, 50}, 30, 40, 33},
        {132, {100, 50}, 60, 80, 33},
    };
    for (const Case& c : cases) {
        const auto o = alignedLineOrigins(c.at, c.align, widths, 9, 3, 14);
        ASSERT_EQ(o.size(), 2u);
        EXPECT_EQ(o[0].x, c.x0) << c.align;
        EXPECT_EQ(o[1].x, c.x1) << c.align;
        EXPECT_EQ(o[0].y, c.y0) << c.align;
        EXPECT_EQ(o[1].y, c.y0 + 14) << c.align;
    }
    EXPECT_TRUE(alignedLineOrigins({0, 0}, 34, {}, 9, 3, 14).empty());
    EXPECT_EQ(faultOf([&] {
        (void)alignedLineOrigins({0, 0}, 0x11 & 0x0f, widths, 9, 3, 14);
    }),
        "TextAlign: invalid vertical 0x0");
    EXPECT_EQ(faultOf([&] {
        (void)alignedLineOrigins({0, 0}, 0x13, widths, 9, 3, 14);
    }),
        "TextAlign: invalid horizontal 0x3");
}

TEST_F(FontTest, AlignmentsNeedOneFlagOfEachKind) {
    struct Case {
        int64_t align;
        bool valid;
    };
    const Case cases[] = {{17, true}, {132, true}, {34, true}, {3, false}, {16, false}, {8, false},
        {0x111, false}, {0, false}, {0x31, false}, {-1, false}};
    for (const Case& c : cases)
        EXPECT_EQ(isValidTextAlign(c.align), c.valid) << c.align;
}

TEST_F(FontTest, TextSplitsAtBreaksAndWrapsAtSpaces) {
    const auto tenPerChar
        = [](const std::string& s) { return 10.0 * static_cast<double>(s.size()); };
    struct Case {
        std::string text;
        double width;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"alpha beta", 70, {"alpha", "beta"}},
        {"alpha beta", 100, {"alpha beta"}},
        {"alpha\n\nbeta", 1000, {"alpha", "beta"}},
        {"  a b  c  ", 30, {"a b", "c"}},
        {"enormousword x", 20, {"enormousword", "x"}},
        {"", 10, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wrapTextLines(c.text, c.width, tenPerChar), c.lines) << c.text;
    // A wide line measures each word once (and the space), not every longer line again.
    std::string many;
    for (int i = 0; i < 1000; i++)
        many += "word ";
    size_t measured = 0, calls = 0;
    const auto counting = [&](const std::string& s) {
        calls++;
        measured += s.size();
        return tenPerChar(s);
    };
    EXPECT_EQ(wrapTextLines(many, 1e9, counting).size(), 1u);
    EXPECT_EQ(calls, 1001u);
    EXPECT_EQ(measured, 4001u);
    EXPECT_EQ(splitTextLines("a\nb\n"), (std::vector<std::string> {"a", "b", ""}));
}

TEST_F(FontTest, FacesOpenForEveryKeyAndRefuseOthers) {
    for (std::string_view key : fontFamilyKeys()) {
        const auto face = openFontFace(key, 12);
        EXPECT_GT(face->lineHeight, face->ascent) << key;
        EXPECT_GT(face->ascent, 6) << key;
        EXPECT_GT(face->descent, 0) << key;
    }
    EXPECT_EQ(fontFamilyKeys().front(), "regular");
    EXPECT_EQ(fontFamilyKeys().back(), "smallCaps");
    EXPECT_EQ(
        faultOf([] { (void)openFontFace("Regular", 12); }), "Font.family: unknown \"Regular\"");
}

// The inked pixels' box.
ImageRect inkBox(const Painter& p) {
    const RgbaImage& img = p.pixmap().image();
    ImageRect box {{img.width(), img.height()}, {0, 0}};
    for (int32_t y = 0; y < img.height(); y++)
        for (int32_t x = 0; x < img.width(); x++)
            if (img.at(x, y) >> 24 > 64) {
                box.min = {std::min(box.min.x, x), std::min(box.min.y, y)};
                box.max = {std::max(box.max.x, x + 1), std::max(box.max.y, y + 1)};
            }
    return box;
}

TEST_F(FontTest, DrawnTextLandsWhereItsAlignmentPutsIt) {
    auto p = Painter::make(Pixmap::make(100, 200));
    Font& f = *p->state().font;
    f.setSize(20);
    const double asc = f.face().ascent;
    f.setAlign(kAlignLeft | kAlignBaseline);
    drawText(*p, "HHH", {10, 50}, std::nullopt);
    ImageRect box = inkBox(*p);
    // Capital H sits on the baseline and starts near the origin.
    EXPECT_NEAR(box.max.y, 50, 1);
    EXPECT_NEAR(box.min.x, 10, 3);
    EXPECT_LT(box.min.y, 50 - asc / 2);
    p->clear();
    f.setAlign(kAlignRight | kAlignBaseline);
    drawText(*p, "HHH", {100, 50}, std::nullopt);
    box = inkBox(*p);
    EXPECT_NEAR(box.max.x, 100, 3);
    p->clear();
    // centerMiddle: the span from ascent to descent is centred on the point.
    f.setAlign(34);
    const double width = measureText(*p, "HHH");
    drawText(*p, "HHH", {100, 50}, std::nullopt);
    box = inkBox(*p);
    EXPECT_NEAR((box.min.x + box.max.x) / 2.0, 100, 2);
    EXPECT_NEAR(box.max.y, 50 - (f.face().descent - asc) / 2, 1);
    EXPECT_GT(width, 30);
    // Invalid UTF-8 is drawn, not let into the context's error state.
    drawText(*p, "\xff\xfe ok", {100, 80}, std::nullopt);
    EXPECT_EQ(cairo_status(p->context()), CAIRO_STATUS_SUCCESS);
}

TEST_F(FontTest, WrappedTextGivesOneLinePerWordThatDoesNotFit) {
    auto p = Painter::make(Pixmap::make(100, 300));
    Font& f = *p->state().font;
    f.setAlign(kAlignLeft | kAlignTop);
    const double first = measureText(*p, "alpha");
    const double both = measureText(*p, "alpha beta");
    ASSERT_LT(first, both);
    drawText(*p, "alpha beta", {0, 0}, (first + both) / 2);
    const ImageRect two = inkBox(*p);
    p->clear();
    drawText(*p, "alpha beta", {0, 0}, both + 1);
    const ImageRect one = inkBox(*p);
    EXPECT_GT(two.max.y - one.max.y, f.face().lineHeight / 2);
}

TEST_F(FontTest, SizeRebuildsTheFaceEvenWhenUnchanged) {
    auto p = Painter::make(Pixmap::make(4, 4));
    Font& f = *p->state().font;
    const FontFace* before = &f.face();
    f.setSize(12);
    EXPECT_NE(&f.face(), before);
    EXPECT_EQ(faultOf([&] { f.setSize(0); }), "Font.size: must be positive, got 0");
    EXPECT_EQ(
        faultOf([&] { f.setFamilyAndSize("bold", -1); }), "Font.size: must be positive, got -1");
    EXPECT_EQ(f.family(), "bold");
    EXPECT_EQ(f.size(), 12);
}

TEST(FontThreaded, TwoTasksDrawTextOnTheirOwnPixmapsAtOnce) {
    orvek::testing::requireRuntime();
    const auto draw = [] {
        auto p = Painter::make(Pixmap::make(60, 200));
        for (int i = 0; i < 20; i++) {
            p->state().font->setSize(10.0f + static_cast<float>(i % 5));
            drawText(*p, "Threads draw text", {100, 30}, std::nullopt);
        }
        EXPECT_GT(inkBox(*p).max.x, 0);
    };
    std::thread a(draw);
    std::thread b(draw);
    a.join();
    b.join();
}

} // namespace
} // namespace orvek::graphics
