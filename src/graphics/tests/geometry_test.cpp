// Geometry values from the host side: their text forms, rounding and the integral check, and
// the integer rectangle of the image library.
#include "graphics/geometry.h"
#include "kernel/tests/test_support.h"

#include <cmath>
#include <limits>

namespace orvek::graphics {
namespace {

using orvek::testing::faultOf;

// Text forms print the fewest digits that read back as the same double. The float 0.1f widened to
// double is not the double 0.1, so it takes seventeen significant digits, 0.10000000149011612.
// 123456 stays plain while 1e6 turns to 1e+06, and a negative zero keeps its sign.
TEST(Geometry, TextFormsUseTheShortestDigitsOfTheDouble) {
    const Rect r({1.5, -2}, {640, 480});
    EXPECT_EQ(pointText({1.5, -2}), "(1.5, -2)");
    EXPECT_EQ(sizeText({640, 480}), "640x480");
    EXPECT_EQ(rectText(r), "[(1.5, -2) 640x480]");
    EXPECT_EQ(pointText({1e6, 1e-5}), "(1e+06, 1e-05)");
    EXPECT_EQ(sizeText({static_cast<double>(0.1f), 123456}), "0.10000000149011612x123456");
    EXPECT_EQ(point3Text(Point3(0, -0.0, 2.5)), "(0, -0, 2.5)");
}

// Ties go away from zero, so 2.5 gives 3 and -2.5 gives -3. Values past the int32_t range,
// infinity included, stop at its limits, and NaN gives 0.
TEST(Geometry, RoundingIsHalfAwayFromZeroAndSaturates) {
    struct Case {
        double v;
        int32_t want;
    };
    const Case cases[] = {
        {2.5, 3},
        {-2.5, -3},
        {0.49, 0},
        {0.5, 1},
        {-0.5, -1},
        {-0.49, 0},
        {1e10, std::numeric_limits<int32_t>::max()},
        {-1e10, std::numeric_limits<int32_t>::min()},
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(roundToInt(c.v), c.want) << c.v;
}

TEST(Geometry, IntegralDimensionsAreWholeFiniteInts) {
    struct Case {
        double v;
        int32_t want;
        const char* fault;
    };
    // 2147483648 is whole but one past the largest int32_t, so it is refused just as a fraction
    // is, where roundToInt would clamp it.
    const Case cases[] = {
        {640, 640, ""},
        {-5, -5, ""},
        {2147483647, 2147483647, ""},
        {2.5, 0, "w: must be integral, got 2.5"},
        {1e6 + 0.5, 0, "w: must be integral, got 1.0000005e+06"},
        {2147483648.0, 0, "w: must be integral, got 2.147483648e+09"},
        {std::nan(""), 0, "w: must be integral, got NaN"},
        {-std::numeric_limits<double>::infinity(), 0, "w: must be integral, got -Inf"},
    };
    for (const Case& c : cases) {
        // A refused value throws before the assignment, so got keeps this 0, which is what the
        // refused cases expect.
        int32_t got = 0;
        EXPECT_EQ(faultOf([&] { got = requireIntegralDim("w", c.v); }), c.fault) << c.v;
        EXPECT_EQ(got, c.want) << c.v;
    }
}

TEST(Geometry, ImageRectanglesOrderTheirCornersAndNeedWholeSizes) {
    struct Case {
        PointXY at;
        SizeWH size;
        ImageRect want;
        const char* fault;
    };
    // The second case rounds (1.5, -2.5) to (2, -3); the size (4, -4) puts the other corner at (6,
    // -7), and ordering each axis gives (2, -7) to (6, -3). With both sides fractional, the width
    // is the one reported. In the last case the right edge saturates, leaving a rectangle of no
    // width.
    const Case cases[] = {
        {{10, 10}, {-5, 3}, {{5, 10}, {10, 13}}, ""},
        {{1.5, -2.5}, {4, -4}, {{2, -7}, {6, -3}}, ""},
        {{0, 0}, {2.5, 0.5}, {}, "Rect.ToImageRect width: must be integral, got 2.5"},
        {{0, 0}, {2, 0.5}, {}, "Rect.ToImageRect height: must be integral, got 0.5"},
        {{2147483647, 0}, {10, 1}, {{2147483647, 0}, {2147483647, 1}}, ""},
    };
    for (const Case& c : cases) {
        ImageRect got;
        EXPECT_EQ(faultOf([&] { got = toImageRect(Rect(c.at, c.size)); }), c.fault);
        EXPECT_EQ(got, c.want) << pointText(c.at) << " " << sizeText(c.size);
    }
    EXPECT_EQ(toImagePoint({-2.5, 0.5}), (ImagePoint {-3, 1}));
}

} // namespace
} // namespace orvek::graphics
