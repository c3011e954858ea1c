// The mini painter's text: the font's telling glyphs, a glyph's cells with and without a
// background, scaling, the cursor's wrapping and line breaks, UTF-8 input and clipped glyphs.
#include "graphics/mat2.h"
#include "graphics/minipaint.h"
#include "graphics/palette.h"
#include "kernel/tests/test_support.h"

#include <array>

namespace orvek::graphics {
namespace {

using Mat2u8 = Mat2<MatElem::U8>;

// Reads only the constant font table, so it needs neither a page nor the runtime fixture.
TEST(MiniFont, HoldsTheTellingGlyphs) {
    struct Case {
        int32_t code;
        std::array<uint8_t, 5> bytes;
    };
    const Case cases[] = {
        {0, {0x00, 0x00, 0x00, 0x00, 0x00}},
        {1, {0x3E, 0x5B, 0x4F, 0x5B, 0x3E}},
        {32, {0x00, 0x00, 0x00, 0x00, 0x00}},
        {33, {0x00, 0x00, 0x5F, 0x00, 0x00}},
        {48, {0x3E, 0x51, 0x49, 0x45, 0x3E}},
        {65, {0x7C, 0x12, 0x11, 0x12, 0x7C}},
        {97, {0x20, 0x54, 0x54, 0x78, 0x40}},
        {103, {0x18, 0xA4, 0xA4, 0x9C, 0x78}},
        {176, {0x55, 0x00, 0x55, 0x00, 0x55}},
        {177, {0xAA, 0x55, 0xAA, 0x55, 0xAA}},
        {178, {0xFF, 0x55, 0xFF, 0x55, 0xFF}},
        {196, {0x10, 0x10, 0x10, 0x10, 0x10}},
        {219, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {254, {0x00, 0x3C, 0x3C, 0x3C, 0x3C}},
        {255, {0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        // Each glyph takes five consecutive bytes, so code 65 starts at entry 65 * 5 = 325. The
        // code is widened to size_t before the multiplication to match the index type.
        for (size_t i = 0; i < 5; i++)
            EXPECT_EQ(kMiniFont[static_cast<size_t>(c.code) * 5 + i], c.bytes[i]) << c.code;
    }
}

// "A" as its rows, top to bottom, from its column bytes 7C 12 11 12 7C.
constexpr std::array<const char*, 8> kGlyphA = {
    "..#..",
    ".#.#.",
    "#...#",
    "#...#",
    "#####",
    "#...#",
    "#...#",
    ".....",
};

// A painter on an eight-bit matrix whose cells all start at a chosen index, so that a test can
// tell cells never written from cells written with 0.
struct Page {
    Page(int32_t rows, int32_t cols, uint8_t fill = 0)
        : mat(Mat2u8::make(rows, cols))
        , mp(Minipaint::make(
              newBlitSrc(BlitSrcKind::Index8, Value::of(mat), Value::of(makeRef<Palette8>())))) {
        for (uint8_t& c : mat->cells())
            c = fill;
    }
    // Must stay ahead of mp, whose source is built from it during construction.
    Ref<Mat2u8> mat;
    Ref<Minipaint> mp;
    MiniCanvas canvas() { return MiniCanvas(*mp, nullptr); }
    // Takes x first like the drawing calls and swaps to the matrix's row-first order.
    int32_t at(int32_t x, int32_t y) const { return mat->at(y, x); }
};

class MiniText : public ::testing::Test {
protected:
    void SetUp() override { orvek::testing::requireRuntime(); }
};

TEST_F(MiniText, AGlyphWritesItsSetCellsAndTheBackgroundOnlyWhenItDiffers) {
    // The ink is 1 here, so a background of 1 equals it and leaves the unset cells alone, while 0
    // differs and is written.
    for (int32_t bg : {1, 0}) {
        // The page is two cells larger than the glyph's cell in both directions and filled with 9,
        // so a write outside that cell shows.
        Page page(10, 8, 9);
        page.mp->bg = bg;
        page.canvas().print("A");
        for (int32_t y = 0; y < 10; y++) {
            for (int32_t x = 0; x < 8; x++) {
                // The cell is 6 by 8: five glyph columns and one blank column for spacing.
                const bool inCell = x < 6 && y < 8;
                const bool set = x < 5 && y < 8 && kGlyphA[static_cast<size_t>(y)][x] == '#';
                // At x = 5, y = 0, in the spacing column, background 0 wants 0 and background 1
                // wants the untouched 9.
                const int32_t want = set ? 1 : (inCell && bg != 1) ? 0 : 9;
                EXPECT_EQ(page.at(x, y), want) << "bg " << bg << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(MiniText, TextSizeTwoDrawsTwoByTwoBlocks) {
    // At size 2 the cell is 6 * 2 = 12 wide and 8 * 2 = 16 high, which leaves column 12 to show
    // any overrun.
    Page page(16, 13);
    page.mp->setTextSize(2);
    page.mp->bg = 3;
    page.canvas().writeChar('A');
    EXPECT_EQ(page.mp->cursorX, 12);
    for (int32_t y = 0; y < 16; y++) {
        for (int32_t x = 0; x < 12; x++) {
            // Integer division leads each pixel back to its glyph cell: pixel (5, 3) belongs to
            // column 2, row 1, which is unset and so wants the background 3. Column 5 is spacing
            // and has no entry in kGlyphA, so gx is tested before the lookup.
            const int32_t gx = x / 2, gy = y / 2;
            const bool set = gx < 5 && kGlyphA[static_cast<size_t>(gy)][gx] == '#';
            EXPECT_EQ(page.at(x, y), set ? 1 : 3) << x << "," << y;
        }
        EXPECT_EQ(page.at(12, y), 0) << y;
    }
}

TEST_F(MiniText, TheCursorWrapsBreaksLinesAndSkipsWhatHasNoGlyph) {
    struct Case {
        const char* what;
        std::string text;
        bool wrap;
        int32_t cursorX, cursorY;
        // A cell of the last glyph's top bar ("D" has one at its column 0, row 0).
        int32_t probeX, probeY;
    };
    // Three 6-wide glyphs end at 18 on the 20-wide page, so "D" either wraps to (0, 8) or, without
    // wrapping, is cut off at x = 18 and leaves the cursor at 24. A carriage return, a code point
    // above 255 and a broken sequence do not move the cursor, so "D" follows "C" at x = 6. The
    // literals are split because D is a hex digit and would otherwise join the escape before it.
    const Case cases[] = {
        {"wrapped", "ABCD", true, 6, 8, 0, 8},
        {"clipped", "ABCD", false, 24, 0, 18, 0},
        {"newline", "C\nD", true, 6, 8, 0, 8},
        {"carriage return", "C\rD", true, 12, 0, 6, 0},
        {"no glyph above 255",
            "C\xE2\x82\xAC"
            "D",
            true, 12, 0, 6, 0},
        {"invalid UTF-8 skipped",
            "C\xC3"
            "D",
            true, 12, 0, 6, 0},
    };
    for (const Case& c : cases) {
        Page page(16, 20);
        page.mp->wrap = c.wrap;
        page.canvas().print(c.text);
        EXPECT_EQ(page.mp->cursorX, c.cursorX) << c.what;
        EXPECT_EQ(page.mp->cursorY, c.cursorY) << c.what;
        EXPECT_EQ(page.at(c.probeX, c.probeY), 1) << c.what;
    }
    Page page(16, 20);
    // The cast keeps 266 - 256 = 10, the newline code, so the cursor moves down one line of 8.
    page.canvas().writeChar(static_cast<uint8_t>(266));
    EXPECT_EQ(page.mp->cursorX, 0);
    EXPECT_EQ(page.mp->cursorY, 8);
}

TEST_F(MiniText, PrintTakesCodePointsUpTo255AsGlyphNumbers) {
    Page printed(8, 6), drawn(8, 6);
    // The two bytes decode to the single code point 233, so one glyph must appear rather than one
    // for each byte.
    printed.canvas().print("\xC3\xA9");
    drawn.canvas().drawChar(0, 0, 233);
    int32_t inked = 0;
    for (int32_t i = 0; i < 48; i++) {
        EXPECT_EQ(printed.mat->cells()[static_cast<size_t>(i)],
            drawn.mat->cells()[static_cast<size_t>(i)]);
        inked += printed.mat->cells()[static_cast<size_t>(i)];
    }
    // Without this, two blank pages would pass the comparison.
    EXPECT_GT(inked, 0);
    EXPECT_EQ(printed.mp->cursorX, 6);
}

TEST_F(MiniText, AGlyphPartlyLeftOfTheSurfaceKeepsOnlyItsVisibleColumns) {
    struct Case {
        int32_t x, bg;
        const char* column0;
        const char* column1;
    };
    // Columns as eight cells top to bottom; "A"'s last column is 7C (rows 2 to 6).
    const Case cases[] = {
        {-4, 5, "55#####5", "55555555"},
        {-4, 1, "..#####.", "........"},
        {-5, 5, "55555555", "........"},
        {-5, 1, "........", "........"},
        {-6, 5, "........", "........"},
    };
    for (const Case& c : cases) {
        Page page(8, 4);
        page.mp->bg = c.bg;
        page.canvas().drawChar(c.x, 0, 'A');
        std::string col0, col1;
        for (int32_t y = 0; y < 8; y++) {
            // Shows 0 as '.', the ink 1 as '#' and other indexes as their digit, so background 5
            // differs from cells never written.
            auto cell = [&](int32_t x) {
                const int32_t v = page.at(x, y);
                return v == 0 ? '.' : v == 1 ? '#' : static_cast<char>('0' + v);
            };
            col0 += cell(0);
            col1 += cell(1);
        }
        EXPECT_EQ(col0, c.column0) << c.x << " bg " << c.bg;
        EXPECT_EQ(col1, c.column1) << c.x << " bg " << c.bg;
    }
}

} // namespace
} // namespace orvek::graphics
