// The graphics library's language types as the catalog files them: their zero values, what
// their checks admit, and the parent of the matrix types.
#include "graphics/color.h"
#include "graphics/geometry.h"
#include "graphics/mat2.h"
#include "graphics/mat2i1.h"
#include "kernel/builtin_catalog.h"
#include "kernel/tests/test_support.h"
#include "types/type.h"

namespace orvek::graphics {
namespace {

using orvek::testing::faultOf;

// Starts the runtime before the catalog lookup, so a test that reaches types only through here
// needs no setup of its own.
Type* typeOf(BuiltinType b) {
    orvek::testing::requireRuntime();
    return builtinType(b);
}

// Three kinds of zero value occur: the plain records give a real object with zero fields, the
// concrete matrices give null, and ProtoMat gives the integer 0.
TEST(GraphicsTypes, ZeroValuesAreTheAllZeroRecordsOrNone) {
    const Value color = typeOf(BuiltinType::Color)->zero();
    ASSERT_NE(color.as<Color>(), nullptr);
    EXPECT_EQ(color.as<Color>()->fields, ColorFields {});
    const Value point = typeOf(BuiltinType::Point)->zero();
    ASSERT_NE(point.as<Point>(), nullptr);
    EXPECT_EQ(pointText(point.as<Point>()->xy()), "(0, 0)");
    const Value rect = typeOf(BuiltinType::Rect)->zero();
    ASSERT_NE(rect.as<Rect>(), nullptr);
    EXPECT_EQ(rectText(*rect.as<Rect>()), "[(0, 0) 0x0]");
    EXPECT_NE(typeOf(BuiltinType::Size)->zero().as<Size>(), nullptr);
    EXPECT_NE(typeOf(BuiltinType::Point3)->zero().as<Point3>(), nullptr);
    EXPECT_TRUE(typeOf(BuiltinType::Mat2u8)->zero().isNull());
    EXPECT_TRUE(typeOf(BuiltinType::Mat2i1)->zero().isNull());
    const Value proto = typeOf(BuiltinType::ProtoMat)->zero();
    EXPECT_TRUE(proto.isInt() && proto.asInt() == 0);
}

TEST(GraphicsTypes, ChecksAdmitNoneAndTheirOwnRecordsOnly) {
    // Called here directly because the values below are built before the first typeOf.
    orvek::testing::requireRuntime();
    const Value red = webColorValue(5);
    const Value point = Value::of(makeRef<Point>(PointXY {1, 2}));
    auto f32 = Mat2<MatElem::F32>::make(1, 1);
    // The matrix carries its language type in this field. Set to Mat2f, it is admitted by both
    // Mat2f32 and Mat2f below, and it is the name the refusal by Mat reports.
    f32->typ = typeOf(BuiltinType::Mat2f);
    const Value floats = Value::of(f32);
    auto bits = Mat2i1::make(1, 1);
    struct Case {
        BuiltinType type;
        Value v;
        const char* fault;
    };
    // An empty fault means the value is admitted, and a null Value passes as nil. Matrix types
    // don't stand in for one another: Mat refuses a Mat2f, and Mat2i4 refuses a Mat2i1, though Mat
    // and Mat2i1 share the parent ProtoMat.
    const Case cases[] = {
        {BuiltinType::Color, red, ""},
        {BuiltinType::Color, Value(), ""},
        {BuiltinType::Color, Value::ofInt(1),
            "Color.checkCoerceType: expected Color or nil, got int"},
        {BuiltinType::Point, red, "Point.checkCoerceType: expected Point or nil, got Color"},
        {BuiltinType::Size, point, "Size.checkCoerceType: expected Size or nil, got Point"},
        {BuiltinType::Mat2f32, floats, ""},
        {BuiltinType::Mat2f, floats, ""},
        {BuiltinType::Mat, floats, "Mat.checkCoerceType: expected Mat or nil, got Mat2f"},
        {BuiltinType::Mat2i1, Value::of(bits), ""},
        {BuiltinType::Mat2i4, Value::of(bits),
            "Mat2i4.checkCoerceType: expected Mat2i4 or nil, got Mat2i1"},
    };
    for (const Case& c : cases) {
        Type* t = typeOf(c.type);
        EXPECT_EQ(faultOf([&] { (void)t->checkCoerceType(c.v); }), c.fault) << t->name();
    }
}

TEST(GraphicsTypes, ValuesAnswerTheirLanguageTypes) {
    // The two operands of a comparison may be evaluated in either order, so the runtime can't be
    // left to typeOf to start.
    orvek::testing::requireRuntime();
    EXPECT_EQ(webColorValue(0).asObject()->orvekType(), typeOf(BuiltinType::Color));
    EXPECT_EQ(Point3(1, 2, 3).orvekType(), typeOf(BuiltinType::Point3));
    EXPECT_EQ(Mat2i1::make(1, 1)->orvekType(), typeOf(BuiltinType::Mat2i1));
    // The parent is compared by pointer, so each of these types must hold the very ProtoMat object
    // that the catalog returns.
    for (BuiltinType b : {BuiltinType::Mat2u8, BuiltinType::Mat, BuiltinType::Mat2i1}) {
        EXPECT_EQ(typeOf(b)->getParent(), typeOf(BuiltinType::ProtoMat)) << typeOf(b)->name();
    }
}

} // namespace
} // namespace orvek::graphics
