// Pixmaps, blit parameters and colour matrices from the host side: the pixel word and its
// reading back, negative and oversized shapes, the resolution of parameters and crop.
#include "graphics/blit_params.h"
#include "graphics/mat2c.h"
#include "graphics/palette.h"
#include "graphics/pixmap.h"
#include "kernel/tests/test_support.h"

#include <new>

namespace orvek::graphics {
namespace {

using orvek::testing::faultOf;

// Each case lists the word as alpha, red, green, blue from the high byte down, then the straight
// r, g, b, a followed by the same four premultiplied. For 0x80400000 the red is 64 * 255 / 128 =
// 127.5, which must read 127.
TEST(Pixmap, PixelsReadBackWithTruncatedStraightComponents) {
    struct Case {
        uint32_t px;
        ColorFields want;
    };
    const Case cases[] = {
        {0x00000000u, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0x80400000u, {127, 0, 0, 128, 64, 0, 0, 128}},
        {0x80800000u, {255, 0, 0, 128, 128, 0, 0, 128}},
        {0xff0a141eu, {10, 20, 30, 255, 10, 20, 30, 255}},
        {0x01010101u, {255, 255, 255, 1, 1, 1, 1, 1}},
        // A word whose colour exceeds its alpha cannot come from a Color; it still reads back
        // without overflow, keeping the low byte of the quotient.
        {0x00ff0000u, {0, 0, 0, 0, 255, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(colorFromPixel(c.px), c.want) << std::hex << c.px;
    // The way back: straight red 255 at alpha 128 is stored premultiplied, 255 * 128 / 255 = 128,
    // so 0x80 stands in both the alpha and the red byte.
    EXPECT_EQ(packPixel(newColor(255, 0, 0, 128)), 0x80800000u);
}

TEST(Pixmap, NegativeDimensionsReachBeforeZero) {
    orvek::testing::requireRuntime();
    auto p = Pixmap::make(-2, 3);
    // The sign only moves the range: -2 rows span y from -2 up to 0, with 0 excluded, while 3
    // columns span x from 0 up to 3.
    EXPECT_EQ(p->image().bounds, (ImageRect {{0, -2}, {3, 0}}));
    p->put(0, 1, newColor(1, 2, 3, 255));
    // put counts rows from the top of the pixmap and at takes picture coordinates, x first, so row
    // 0, column 1 is found at x 1, y -2.
    EXPECT_EQ(p->image().at(1, -2), 0xff010203u);
    EXPECT_EQ(p->image().at(1, 0), 0u);
    // Zero rows hold no pixels, so even a huge column count must not be refused as too large.
    EXPECT_EQ(faultOf([] { (void)Pixmap::make(0, 100000000); }), "");
}

// A pixmap of 16 TB is more than any machine has: refused as memory the process cannot get,
// which a run reports as "out of memory", before anything is allocated.
TEST(Pixmap, APixmapPastTheMachinesMemoryIsRefusedAsMemory) {
    orvek::testing::requireRuntime();
    EXPECT_THROW((void)Pixmap::make(2000000, 2000000), std::bad_alloc);
    // About 4.6e18 pixels of four bytes come to just under 2^64, past a signed 64-bit count. The
    // size must be refused rather than wrap to something small enough to allocate.
    EXPECT_THROW((void)Pixmap::make(-2147483647, 2147483647), std::bad_alloc);
}

// 6000 × 6000 pixels read back into a colour matrix of 288 MB.
TEST(Pixmap, ALargePixmapReadsBackIntoAColourMatrix) {
    orvek::testing::requireRuntime();
    auto p = Pixmap::make(6000, 6000);
    p->fill(newColor(10, 20, 30, 255));
    // Only the very last pixel differs, so the check at (5999, 5999) shows that the conversion
    // walked the whole picture in the right order.
    p->put(5999, 5999, newColor(255, 0, 0, 128));
    Ref<Mat2C> m;
    // A fault would leave m null, so the test has to stop here before m is read.
    ASSERT_EQ(faultOf([&] { m = p->toMat2C(); }), "");
    EXPECT_EQ(m->len(), 36000000);
    EXPECT_EQ(m->at(0, 0), newColor(10, 20, 30, 255));
    EXPECT_EQ(m->at(5999, 5999), (ColorFields {255, 0, 0, 128, 128, 0, 0, 128}));
}

// Each field is resolved on its own and -1 means unset, while 0 is a real value. In the last case
// the first field is unset in both and takes the default 0, the second takes 0 from base, and the
// third takes 7 from over.
TEST(BlitParams, ResolutionTakesOverThenBaseThenTheDefault) {
    struct Case {
        BlitFields base, over, want;
    };
    const Case cases[] = {
        {{0, 1, 3}, {1, -1, -1}, {1, 1, 3}},
        {{-1, -1, -1}, {-1, -1, -1}, {0, 1, 1}},
        {{1, 0, 2}, {0, 1, 5}, {0, 1, 5}},
        {{-1, 0, -1}, {-1, -1, 7}, {0, 0, 7}},
    };
    for (const Case& c : cases) {
        BlitParams base(c.base);
        BlitParams over(c.over);
        EXPECT_EQ(resolveBlitParams(&base, &over)->fields(), c.want);
        // The result must not be written into either argument, so both are compared with what they
        // were built from.
        EXPECT_EQ(base.fields(), c.base);
        EXPECT_EQ(over.fields(), c.over);
    }
    BlitParams p;
    EXPECT_EQ(faultOf([&] { (void)resolveBlitParams(&p, nullptr); }),
        "resolveBlitParams: base and over are both required");
    EXPECT_EQ(faultOf([&] { (void)resolveBlitParams(nullptr, &p); }),
        "resolveBlitParams: base and over are both required");
}

TEST(Mat2c, CropCopiesTheRectangleAndNamesBadOnes) {
    orvek::testing::requireRuntime();
    auto m = newMat2C(2, 3);
    for (int32_t i = 0; i < 6; i++)
        m->putFlat(i, newColor(i, 0, 0, 255));
    // Elements are stored row by row, so row 1, column 1 of a matrix with three columns is flat
    // index 1 * 3 + 1 = 4, and the crop holds the reds 4 and 5.
    auto c = cropMat2C(m.get(), 1, 1, 1, 2);
    ASSERT_EQ(c->len(), 2);
    EXPECT_EQ(c->atFlat(0).r, 4);
    EXPECT_EQ(c->atFlat(1).r, 5);
    struct Case {
        int32_t row0, col0, rows, cols;
        const char* fault;
    };
    // Negative starts and empty sides are bad rectangles, while a well-formed one that passes an
    // edge is outside. Column 2147483647 plus as many columns overflows 32 bits and must still be
    // outside. The full 2x3 rectangle is allowed.
    const Case cases[] = {
        {1, 1, 2, 2, "Mat2c.crop: rect [1,1)+2x2 outside 2x3"},
        {0, 0, 0, 1, "Mat2c.crop: bad rect row0=0 col0=0 rows=0 cols=1"},
        {-1, 0, 1, 1, "Mat2c.crop: bad rect row0=-1 col0=0 rows=1 cols=1"},
        {0, 2147483647, 1, 2147483647, "Mat2c.crop: rect [0,2147483647)+1x2147483647 outside 2x3"},
        {0, 0, 2, 3, ""},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(
            faultOf([&] { (void)cropMat2C(m.get(), k.row0, k.col0, k.rows, k.cols); }), k.fault);
    }
    EXPECT_EQ(faultOf([] { (void)cropMat2C(nullptr, 0, 0, 1, 1); }), "Mat2c.crop: mat is nil");
}

TEST(Palette, TheCubeAndTheWebPaletteTakeTheirAlphaThroughNewColor) {
    orvek::testing::requireRuntime();
    auto cube = new332Palette8(0);
    // 185 is 101 110 01 in bits: red 5 of 7, green 6 of 7, blue 1 of 3, which scale to 182, 219
    // and 85. Alpha 0 clears the premultiplied half but leaves the straight colour.
    EXPECT_EQ(cube->at(185), (ColorFields {182, 219, 85, 0, 0, 0, 0, 0}));
    EXPECT_EQ(faultOf([] { (void)new332Palette8(-1); }),
        "NewColor: color values must be between 0 and 255: r=0, g=0, b=0, a=-1");
    EXPECT_EQ(faultOf([&] { (void)cube->at(256); }), "Palette8: index 256 out of range [0,256)");
    const ColorFields two[] = {newColor(255, 255, 255, 9), newColor(1, 2, 3, 4)};
    // The alpha given here replaces those of the slice, 9 and 4, so white becomes 128 in each
    // premultiplied field. Entries past the two supplied read as zero.
    auto web = newPalette4FromSlice(two, 128);
    EXPECT_EQ(web->at(0), (ColorFields {255, 255, 255, 128, 128, 128, 128, 128}));
    EXPECT_EQ(web->at(2), ColorFields {});
}

} // namespace
} // namespace orvek::graphics
