// Blits read back pixel by pixel: the blend's arithmetic, where cells land after rounding, the
// view origin and the clip, enlarged cells, the mask under both operations, colour sources,
// and sources changed after they were made.
#include "graphics/blit.h"
#include "graphics/mat2.h"
#include "graphics/mat2i1.h"
#include "graphics/mat2i4.h"
#include "graphics/palette.h"
#include "kernel/tests/test_support.h"

#include <algorithm>
#include <cmath>

namespace orvek::graphics {
namespace {

using orvek::testing::faultOf;
using Mat2u8 = Mat2<MatElem::U8>;

TEST(RgbaOver, FollowsTheSixteenBitRuleInOneDivision) {
    struct Case {
        uint32_t d, s, want;
    };
    const Case cases[] = {
        // Half-transparent red over opaque white, and over nothing.
        {0xFFFFFFFFu, 0x80800000u, 0xFFFF7F7Fu},
        {0x00000000u, 0x80800000u, 0x80800000u},
        // Half-transparent grey over opaque blue.
        {0xFF0000FFu, 0x80404040u, 0xFF4040BFu},
        // Alpha 0 keeps the pixel whatever the colour bytes; alpha 255 replaces it.
        {0x12345678u, 0x00000000u, 0x12345678u},
        {0x12345678u, 0x00FF00FFu, 0x12345678u},
        {0x12345678u, 0xFF010203u, 0xFF010203u},
        // The faintest colour still rounds every channel of the pixel down.
        {0xC8646464u, 0x01000000u, 0xC8636363u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rgbaOver(c.d, c.s), c.want) << std::hex << c.d << " " << c.s;
}

// The documented rule as written, one channel at a time, to hold the blend's own form against.
uint32_t overByTheRule(uint32_t d, uint32_t s) {
    const uint32_t sa = s >> 24;
    if (sa == 0) return d;
    if (sa == 255) return s;
    const uint32_t k = 65535u - 257u * sa;
    uint32_t out = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8) {
        const uint32_t sc = (s >> shift) & 255u;
        const uint32_t dc = (d >> shift) & 255u;
        out |= ((257u * 65535u * sc + 257u * k * dc) / 16776960u) << shift;
    }
    return out;
}

TEST(RgbaOver, MatchesTheRuleForEveryAlphaChannelAndPixel) {
    // Each word puts four channel values side by side, so every channel value up to the alpha,
    // over every pixel byte, is met in every byte position.
    for (uint32_t sa = 0; sa < 256; sa++) {
        for (uint32_t c = 0; c <= sa; c++) {
            const uint32_t s = (sa << 24) | (c << 16) | ((sa - c) << 8) | (c / 2);
            for (uint32_t d = 0; d < 256; d++) {
                const uint32_t dw = (d << 24) | ((255 - d) << 16) | (d << 8) | (d ^ 0x5A);
                ASSERT_EQ(rgbaOver(dw, s), overByTheRule(dw, s)) << std::hex << dw << " " << s;
            }
        }
    }
}

constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kBlue = 0xFF0000FFu;

// The pixmap as rows of characters: '.' transparent, 'R' red, 'B' blue, '?' anything else.
std::string picture(const Pixmap& p) {
    std::string out;
    const ImageRect b = p.image().bounds;
    for (int32_t y = b.min.y; y < b.max.y; y++) {
        for (int32_t x = b.min.x; x < b.max.x; x++) {
            const uint32_t px = p.image().at(x, y);
            out += px == 0 ? '.' : px == kRed ? 'R' : px == kBlue ? 'B' : '?';
        }
        out += '/';
    }
    return out;
}

// An eight-bit source whose index 1 is red and 2 blue; entry 0 stays transparent.
Ref<BlitSrc> byteSource(int32_t rows, int32_t cols, std::initializer_list<uint8_t> cells) {
    auto m = Mat2u8::make(rows, cols);
    size_t i = 0;
    for (uint8_t c : cells)
        m->cells()[i++] = c;
    auto pal = makeRef<Palette8>();
    pal->put(1, newColor(255, 0, 0, 255));
    pal->put(2, newColor(0, 0, 255, 255));
    return newBlitSrc(BlitSrcKind::Index8, Value::of(m), Value::of(pal));
}

class Blit : public ::testing::Test {
protected:
    void SetUp() override { orvek::testing::requireRuntime(); }
};

TEST_F(Blit, CellsLandWhereTheRoundedCornerPutsThem) {
    struct Case {
        const char* what;
        double x, y;
        int32_t cellPx;
        PointXY origin;
        const char* want;
    };
    const Case cases[] = {
        {"halves round away from zero", 0.5, 0.5, 1, {}, "..../.RB./.BR./..../"},
        {"first column clipped", -0.5, 0, 1, {}, "B.../R.../..../..../"},
        {"just under a half", 1.49, -0.49, 1, {}, ".RB./.BR./..../..../"},
        {"view origin", 10, 10, 1, {10, 10}, "RB../BR../..../..../"},
        {"origin subtracted before rounding", 0, 0, 1, {-0.5, -0.5}, "..../.RB./.BR./..../"},
        {"enlarged", 0, 0, 2, {}, "RRBB/RRBB/BBRR/BBRR/"},
        {"enlarged and cut", -1, 3, 2, {}, "..../..../..../RBB./"},
        {"fully right", 4, 0, 1, {}, "..../..../..../..../"},
        {"fully below", 0, 4, 3, {}, "..../..../..../..../"},
        {"fully left", -2, 0, 1, {}, "..../..../..../..../"},
        {"not a number", std::nan(""), 0, 1, {}, "..../..../..../..../"},
        {"far away", 1e300, -1e300, 1, {}, "..../..../..../..../"},
    };
    for (const Case& c : cases) {
        auto p = Pixmap::make(4, 4);
        p->setViewOrigin(c.origin);
        auto src = byteSource(2, 2, {1, 2, 2, 1});
        BlitParams params({0, kBlitStomp, c.cellPx});
        blitInner(*p, src.get(), &params, c.x, c.y);
        EXPECT_EQ(picture(*p), c.want) << c.what;
    }
}

TEST_F(Blit, AnEnlargedCellCoversItsSquareAndIsCutAtTheEdge) {
    // Cell (1, 2) of a cellPx 3 blit covers x 6..8 and y 3..5.
    auto p = Pixmap::make(7, 10);
    auto src = byteSource(2, 3, {0, 0, 0, 0, 0, 1});
    BlitParams params({1, kBlitStomp, 3});
    blitInner(*p, src.get(), &params, 0, 0);
    EXPECT_EQ(picture(*p),
        ".........."
        "/........../........../......RRR./......RRR./......RRR./........../");
    // Two columns at x = -4: only column 1 shows, on pixels 0 and 1.
    auto q = Pixmap::make(1, 4);
    auto two = byteSource(1, 2, {2, 1});
    blitInner(*q, two.get(), &params, -4, 0);
    EXPECT_EQ(picture(*q), "RR../");
}

TEST_F(Blit, TheMaskSkipsIndexZeroAndTheOperationDecidesWhatEntryZeroDoes) {
    struct Case {
        int32_t mask, op;
        const char* want;
    };
    // Index 0 over a blue pixmap: entry 0 of a new palette is transparent.
    const Case cases[] = {
        {1, kBlitStomp, "BR/"},
        {1, kBlitBlend, "BR/"},
        {0, kBlitStomp, ".R/"},
        {0, kBlitBlend, "BR/"},
    };
    for (const Case& c : cases) {
        auto p = Pixmap::make(1, 2);
        p->fill(newColor(0, 0, 255, 255));
        auto src = byteSource(1, 2, {0, 1});
        BlitParams params({c.mask, c.op, 1});
        blitInner(*p, src.get(), &params, 0, 0);
        EXPECT_EQ(picture(*p), c.want) << c.mask << " " << c.op;
    }
}

TEST_F(Blit, ColourCellsUseTheirPremultipliedBytesAndTheMaskTestsAlpha) {
    struct Case {
        int32_t mask, op;
        uint32_t cell0, cell1;
    };
    // Cell 0 is transparent, cell 1 half-transparent red, both over opaque white.
    const Case cases[] = {
        {1, kBlitStomp, 0xFFFFFFFFu, 0x80800000u},
        {0, kBlitStomp, 0x00000000u, 0x80800000u},
        {1, kBlitBlend, 0xFFFFFFFFu, 0xFFFF7F7Fu},
        {0, kBlitBlend, 0xFFFFFFFFu, 0xFFFF7F7Fu},
    };
    for (const Case& c : cases) {
        auto p = Pixmap::make(1, 2);
        p->fill(newColor(255, 255, 255, 255));
        auto m = Mat2<MatElem::Color>::make(1, 2);
        m->put(0, 1, newColor(255, 0, 0, 128));
        auto src = newBlitSrc(BlitSrcKind::Color, Value::of(m), Value());
        BlitParams params({c.mask, c.op, 1});
        blitInner(*p, src.get(), &params, 0, 0);
        EXPECT_EQ(p->image().at(0, 0), c.cell0) << c.mask << " " << c.op;
        EXPECT_EQ(p->image().at(1, 0), c.cell1) << c.mask << " " << c.op;
    }
}

// Rows longer than the pieces a blend gathers its colours in, cut at the image's left edge,
// with translucent, masked and enlarged cells: every pixel as the rule blends it one by one.
TEST_F(Blit, ABlendedRowIsThePixelsBlendedOneByOne) {
    constexpr int32_t kCols = 600;
    auto m = Mat2<MatElem::Color>::make(2, kCols);
    for (int32_t c = 0; c < kCols; c++) {
        m->put(0, c, newColor(c % 256, 255 - c % 256, 7 * c % 256, c % 256));
        m->put(1, c, newColor(c % 3 * 100, 50, 0, c % 7 == 0 ? 0 : 200));
    }
    auto src = newBlitSrc(BlitSrcKind::Color, Value::of(m), Value());
    for (const int32_t mask : {0, 1}) {
        for (const int32_t cellPx : {1, 2}) {
            auto p = Pixmap::make(4, kCols * 2 - 10);
            uint32_t* px = p->image().pixels().data();
            for (size_t i = 0; i < p->image().pixels().size(); i++)
                px[i] = packPixel(newColor(i % 251, i % 13 * 19, 90, 255 - i % 200));
            const std::vector<uint32_t> before(px, px + p->image().pixels().size());
            BlitParams params({mask, kBlitBlend, cellPx});
            blitInner(*p, src.get(), &params, -10, 0);
            for (int32_t y = 0; y < 4; y++) {
                for (int32_t x = 0; x < p->cols(); x++) {
                    const int64_t c = (x + 10) / cellPx;
                    const int32_t r = y / cellPx;
                    const size_t i = static_cast<size_t>(y * p->cols() + x);
                    uint32_t want = before[i];
                    if (r < 2 && c < kCols) want = overByTheRule(want, packPixel(m->at(r, c)));
                    ASSERT_EQ(px[i], want) << mask << " " << cellPx << " " << x << "," << y;
                }
            }
        }
    }
}

TEST_F(Blit, BitAndNibbleSourcesReadTheirPackedCells) {
    // Cells past the first word check the word and shift arithmetic.
    auto bits = Mat2i1::make(1, 40);
    bits->put(0, 33, 1);
    auto pal1 = makeRef<Palette1>();
    pal1->put(1, newColor(255, 0, 0, 255));
    auto nibbles = Mat2i4::make(2, 9);
    nibbles->put(1, 0, 15);
    auto pal4 = makeRef<Palette4>();
    pal4->put(15, newColor(0, 0, 255, 255));
    auto p = Pixmap::make(2, 40);
    BlitParams params({1, kBlitStomp, 1});
    auto s1 = newBlitSrc(BlitSrcKind::Index1, Value::of(bits), Value::of(pal1));
    auto s4 = newBlitSrc(BlitSrcKind::Index4, Value::of(nibbles), Value::of(pal4));
    blitInner(*p, s1.get(), &params, 0, 0);
    blitInner(*p, s4.get(), &params, 0, 0);
    EXPECT_EQ(p->image().at(33, 0), kRed);
    EXPECT_EQ(p->image().at(0, 1), kBlue);
    const std::string pic = picture(*p);
    EXPECT_EQ(pic.find_first_not_of("./"), 33u);
    EXPECT_EQ(std::count(pic.begin(), pic.end(), '.'), 78);
}

TEST_F(Blit, ASourceShowsLaterChangesAndABigOneIsCutAtTheImage) {
    auto p = Pixmap::make(3, 3);
    auto m = Mat2u8::make(5, 5);
    auto pal = makeRef<Palette8>();
    pal->put(1, newColor(255, 0, 0, 255));
    pal->put(0, newColor(0, 0, 255, 255));
    auto src = newBlitSrc(BlitSrcKind::Index8, Value::of(m), Value::of(pal));
    BlitParams params({0, kBlitStomp, 1});
    blitInner(*p, src.get(), &params, 0, 0);
    EXPECT_EQ(picture(*p), "BBB/BBB/BBB/");
    m->put(1, 1, 1);
    blitInner(*p, src.get(), &params, 0, 0);
    EXPECT_EQ(picture(*p), "BBB/BRB/BBB/");
    // A pixmap reaching into negative rows keeps its bounds: the blit lands in row -2.
    auto up = Pixmap::make(-2, 2);
    blitInner(*up, src.get(), &params, -1, -3);
    EXPECT_EQ(picture(*up), "RB/BB/");
}

TEST_F(Blit, FaultsComeBeforeAnyPixelChanges) {
    auto p = Pixmap::make(2, 2);
    auto src = byteSource(1, 1, {1});
    BlitParams params({0, kBlitStomp, 1});
    EXPECT_EQ(faultOf([&] { blitInner(*p, nullptr, &params, 0, 0); }), "Pixmap.blit: src is nil");
    EXPECT_EQ(
        faultOf([&] { blitInner(*p, src.get(), nullptr, 0, 0); }), "Pixmap.blit: params is nil");
    BlitParams bad(BlitFields {0, kBlitStomp, 0});
    EXPECT_EQ(faultOf([&] { blitInner(*p, src.get(), &bad, 0, 0); }),
        "Pixmap.blit.cellPx: must be >= 1, got 0");
    EXPECT_EQ(picture(*p), "../../");
    EXPECT_EQ(faultOf([] { (void)newBlitSrc(BlitSrcKind::Index4, Value(), Value()); }),
        "BlitSrc.new4: pal and mat required");
    EXPECT_EQ(faultOf([] { (void)newBlitSrc(BlitSrcKind::Color, Value(), Value()); }),
        "BlitSrc.newC: mat required");
}

TEST(BlitWindow, KeepsItsArithmeticInSixtyFourBits) {
    orvek::testing::requireRuntime();
    auto p = Pixmap::make(10, 10);
    // 2^20 columns of 2^12 pixels overflow 32 bits; the window still stops at the image.
    const BlitWindow w = blitClipWindow(*p, -3, 0, 1, 1 << 20, 1 << 12);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.col0, 0);
    EXPECT_EQ(w.colEnd, 1);
    EXPECT_EQ(w.maxX, 10);
    // The last of 2^15 columns of 4096 pixels reaches the image by 4093 pixels.
    const BlitWindow last = blitClipWindow(*p, -32767.0 * 4096 - 3, 0, 1, 1 << 15, 4096);
    ASSERT_TRUE(last.ok);
    EXPECT_EQ(last.col0, 32767);
    EXPECT_EQ(last.colEnd, 32768);
    EXPECT_EQ(last.maxX, 10);
    EXPECT_FALSE(blitClipWindow(*p, -32768.0 * 4096, 0, 1, 1 << 15, 4096).ok);
}

} // namespace
} // namespace orvek::graphics
