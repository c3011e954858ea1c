// Colours from the host side: premultiplication and the widened components the image library
// takes, the checked constructors, the hexadecimal forms and the colours made at installation.
#include "graphics/color.h"
#include "kernel/tests/test_support.h"

#include <cmath>

namespace orvek::graphics {
namespace {

using orvek::testing::faultOf;

// Colours are built through the host functions and compared field by field with exact integers, so
// a change from truncating to rounding shows up at once. Later tests use newColor as their
// yardstick for float and web colours, and so lean on the arithmetic checked first. Faults are
// compared as whole texts through faultOf, which makes the wording part of what is tested.
TEST(Color, PremultipliesAndWidensForTheImageLibrary) {
    struct Case {
        int32_t r, g, b, a;
        ColorFields want;
        Rgba16 wide;
    };
    // The second four fields are the components times alpha over 255, truncated: 200 * 100 / 255
    // is 78.4 and gives 78, and 7 * 254 / 255 is 6.97 and gives 6. Widening multiplies by 257,
    // which takes 255 to 65535.
    const Case cases[] = {
        {255, 0, 0, 128, {255, 0, 0, 128, 128, 0, 0, 128}, {32896, 0, 0, 32896}},
        {200, 1, 0, 100, {200, 1, 0, 100, 78, 0, 0, 100}, {78 * 257, 0, 0, 100 * 257}},
        {1, 255, 7, 254, {1, 255, 7, 254, 0, 254, 6, 254}, {0, 254 * 257, 6 * 257, 254 * 257}},
        {9, 8, 7, 0, {9, 8, 7, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
        {9, 8, 7, 255, {9, 8, 7, 255, 9, 8, 7, 255}, {9 * 257, 8 * 257, 7 * 257, 65535}},
    };
    for (const Case& c : cases) {
        const ColorFields got = newColor(c.r, c.g, c.b, c.a);
        EXPECT_EQ(got, c.want) << c.r << " " << c.a;
        // The wide form comes from the premultiplied fields: red 255 at alpha 128 gives 128 * 257
        // = 32896, not 65535.
        const Rgba16 wide = colorRGBA(got);
        EXPECT_EQ(wide.r, c.wide.r);
        EXPECT_EQ(wide.g, c.wide.g);
        EXPECT_EQ(wide.b, c.wide.b);
        EXPECT_EQ(wide.a, c.wide.a);
    }
}

TEST(Color, ConstructorsRefuseComponentsOutOfRange) {
    EXPECT_EQ(faultOf([] { newColor(256, 0, 0, 255); }),
        "NewColor: color values must be between 0 and 255: r=256, g=0, b=0, a=255");
    EXPECT_EQ(faultOf([] { newColor(0, -1, 0, 255); }),
        "NewColor: color values must be between 0 and 255: r=0, g=-1, b=0, a=255");
    EXPECT_EQ(faultOf([] { newColorFromFloat(0.5, 1.5, 0, 1); }),
        "NewColorFromFloat: color values must be between 0.0 and 1.0: r=0.500000, g=1.500000, "
        "b=0.000000, a=1.000000");
    // NaN compares false with both bounds, so a check that only asks for "below 0 or above 1"
    // would let it through.
    EXPECT_EQ(faultOf([] { newColorFromFloat(0.5, 0.5, 0.5, std::nan("")); }),
        "NewColorFromFloat: color values must be between 0.0 and 1.0: r=0.500000, g=0.500000, "
        "b=0.500000, a=NaN");
    // 0.5 * 255 is 127.5, which is cut to 127.
    const ColorFields half = newColorFromFloat(0.5, 0.5, 0.5, 1.0);
    EXPECT_EQ(half, newColor(127, 127, 127, 255));
    const ColorFields clear = newColorFromFloat(1.0, 1.0, 1.0, 0.0);
    EXPECT_EQ(clear, (ColorFields {255, 255, 255, 0, 0, 0, 0, 0}));
}

TEST(Color, HexDigitsTakeOnlyTheirCountAfterAnOptionalPrefix) {
    struct Case {
        const char* text;
        int32_t digits;
        uint32_t want;
        const char* fault;
    };
    // The count is taken after the prefix is removed, so "0x" reports an empty text, while "#"
    // counts as a seventh character. It also comes before the digits are looked at: "x12345g"
    // fails for its length, "12345g" for its 'g'.
    const Case cases[] = {
        {"ff8000", 6, 0xff8000, ""},
        {"0XFF8000", 6, 0xff8000, ""},
        {"0x00000000", 8, 0, ""},
        {"#FF8000", 6, 0, "Color.hex: need 6 hex digits, got \"#FF8000\""},
        {"12345g", 6, 0, "Color.hex: invalid hex digit 'g' in \"12345g\""},
        {"0x", 6, 0, "Color.hex: need 6 hex digits, got \"\""},
        {"x12345g", 6, 0, "Color.hex: need 6 hex digits, got \"x12345g\""},
    };
    for (const Case& c : cases) {
        // A fault skips the assignment, so the rows that expect one have 0 as their wanted value.
        uint32_t got = 0;
        EXPECT_EQ(
            faultOf([&] { got = parseHexColorDigits(c.text, c.digits, "Color.hex"); }), c.fault)
            << c.text;
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(Color, TheProcessColoursAreMadeOnceAndNeverCounted) {
    makeProcessColors();
    // Index 15 is the last one accepted; 16 faults below.
    const Value aqua = webColorValue(15);
    EXPECT_EQ(aqua.as<Color>()->fields, newColor(0, 255, 255, 255));
    EXPECT_TRUE(aqua.asObject()->isImmortal());
    EXPECT_EQ(webColorValue(3).asObject(), webColorValue(3).asObject());
    EXPECT_EQ(webColorFields(4), newColor(128, 0, 0, 255));
    EXPECT_EQ(transparentColorValue().as<Color>()->fields, ColorFields {});
    EXPECT_EQ(faultOf([] { webColorValue(16); }), "webColors: no colour at index 16");
}

} // namespace
} // namespace orvek::graphics
