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
        const LineLayout l = layoutLines(c.at, c.align, 2, 9, 3, 14);
        EXPECT_EQ(l.origin(0, 40).x, c.x0) << c.align;
        EXPECT_EQ(l.origin(1, 20).x, c.x1) << c.align;
        EXPECT_EQ(l.origin(0, 40).y, c.y0) << c.align;
        EXPECT_EQ(l.origin(1, 20).y, c.y0 + 14) << c.align;
    }
    EXPECT_EQ(faultOf([&] {
        (void)layoutLines({0, 0}, 0x11 & 0x0f, 2, 9, 3, 14);
    }),
        "TextAlign: invalid vertical 0x0");
    EXPECT_EQ(faultOf([&] {
        (void)layoutLines({0, 0}, 0x13, 2, 9, 3, 14);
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

// The lines of a wrapped text, each its stretch's words joined by single spaces.
template <class Measure>
std::vector<std::string> wrappedLines(std::string_view text, double width, Measure measure) {
    std::vector<std::string> lines;
    wrapTextLines(text, width, measure, [&](size_t begin, size_t end) {
        lines.emplace_back();
        joinWords(text.substr(begin, end - begin), lines.back());
    });
    return lines;
}

TEST_F(FontTest, TextWrapsAtSpacesAndBreaks) {
    const auto tenPerChar = [](std::string_view s) { return 10.0 * static_cast<double>(s.size()); };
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
        {"a \t b\u00a0c", 1000, {"a b c"}},
        {"enormousword x", 20, {"enormousword", "x"}},
        {"", 10, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wrappedLines(c.text, c.width, tenPerChar), c.lines) << c.text;
    // A wide line measures each word once (and the space), not every longer line again.
    std::string many;
    for (int i = 0; i < 1000; i++)
        many += "word ";
    size_t measured = 0, calls = 0;
    const auto counting = [&](std::string_view s) {
        calls++;
        measured += s.size();
        return tenPerChar(s);
    };
    EXPECT_EQ(wrappedLines(many, 1e9, counting).size(), 1u);
    EXPECT_EQ(calls, 1001u);
    EXPECT_EQ(measured, 4001u);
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

// A NUL is drawn as a glyph the face lacks, in `text` and in `textWrap` alike: what follows it
// on the line is neither cut off nor dropped.
TEST_F(FontTest, ANulIsDrawnAndWhatFollowsItIsKept) {
    auto p = Painter::make(Pixmap::make(40, 400));
    p->state().font->setAlign(kAlignLeft | kAlignTop);
    const std::string nul("HH\0HH HH", 8);
    EXPECT_GT(measureText(*p, nul), measureText(*p, "HHHH HH"));
    for (const std::optional<double> wrap : {std::optional<double>(), std::optional(1000.0)}) {
        p->clear();
        drawText(*p, "HHHH HH", {0, 0}, wrap);
        const ImageRect without = inkBox(*p);
        p->clear();
        drawText(*p, nul, {0, 0}, wrap);
        const ImageRect with = inkBox(*p);
        EXPECT_GT(with.max.x, without.max.x) << wrap.has_value();
        EXPECT_EQ(with.max.y, without.max.y) << wrap.has_value();
    }
}

// A line longer than the pieces it is made into glyphs by is measured and drawn piece after
// piece: a character across a piece's end stays one, and the line ends where its alignment
// puts it.
TEST_F(FontTest, ALongLineIsMeasuredAndDrawnInPieces) {
    auto p = Painter::make(Pixmap::make(40, 300));
    p->state().font->setAlign(kAlignRight | kAlignTop);
    const std::string head(4095, 'i');
    const std::string line = head + "\u00e9H";
    EXPECT_NEAR(measureText(*p, line), measureText(*p, head) + measureText(*p, "\u00e9H"), 1e-6);
    drawText(*p, line, {200, 5}, std::nullopt);
    const ImageRect ink = inkBox(*p);
    EXPECT_NEAR(ink.max.x, 200, 2);
    EXPECT_EQ(ink.min.x, 0);
}

// A plain text's lines are its breaks: a trailing one adds an empty last line, which counts in
// the height of a block aligned by its bottom.
TEST_F(FontTest, ATrailingBreakAddsALineToTheBlock) {
    auto p = Painter::make(Pixmap::make(100, 100));
    Font& f = *p->state().font;
    f.setAlign(kAlignLeft | kAlignBottom);
    drawText(*p, "H\nH", {10, 90}, std::nullopt);
    const ImageRect two = inkBox(*p);
    p->clear();
    drawText(*p, "H\nH\n", {10, 90}, std::nullopt);
    const ImageRect three = inkBox(*p);
    EXPECT_NEAR(two.max.y - three.max.y, f.face().lineHeight, 1);
    EXPECT_EQ(two.max.y - two.min.y, three.max.y - three.min.y);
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
