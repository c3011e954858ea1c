// The natural text of values: scalars, the exact number form of Floats, and objects by
// their own text, their capability or their kind name.
#include "kernel/ops.h"
#include "kernel/tests/op_test_support.h"
#include "text/stream_providers.h"
#include "text/string_builder.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvek::test {
namespace {

TEST(NaturalFloat, WidensToDoubleAndKeepsAPointOrExponent) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float f;
        const char* want;
    };
    const Case cases[] = {
        {1.0f, "1.0"},
        {-1.5f, "-1.5"},
        {0.5f, "0.5"},
        {0.1f, "0.10000000149011612"},
        {3.14f, "3.140000104904175"},
        {123456.0f, "123456.0"},
        {1e6f, "1e+06"},
        {1234567.0f, "1.234567e+06"},
        {16777216.0f, "1.6777216e+07"},
        {1e21f, "1.0000000200408773e+21"},
        {std::numeric_limits<float>::max(), "3.4028234663852886e+38"},
        {0.001f, "0.0010000000474974513"},
        {0.0001f, "9.999999747378752e-05"},
        {std::numeric_limits<float>::denorm_min(), "1.401298464324817e-45"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {kInf, "+Inf"},
        {-kInf, "-Inf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatNaturalFloat(c.f), c.want);
}

// An object that brings its own natural text, as intervals and words do.
class SelfNamed final : public Object {
public:
    bool naturalString(std::string& out) const override {
        out = "2h30m0s";
        return true;
    }
    std::string hostTypeName() const override { return "*selfNamed"; }
};

// The generic list is recognised by its length capability, whatever its host name.
class GenericList final : public Object {
public:
    int32_t anyListLength() const override { return 0; }
    std::string hostTypeName() const override { return "*anyList"; }
};

TEST(NaturalString, ScalarsAndObjects) {
    struct Case {
        Value v;
        const char* want;
    };
    const Case cases[] = {
        {vInt(-42), "-42"},
        {vInt(std::numeric_limits<int32_t>::min()), "-2147483648"},
        {vUint(7), "7u"},
        {vUint(4294967295u), "4294967295u"},
        {vFloat(1), "1.0"},
        {vBool(true), "true"},
        {vBool(false), "false"},
        {vNull(), "null"},
        {vStr("ab"), "ab"},
        {vStr("say \"hi\"\n"), "say \"hi\"\n"},
        {vStr(""), ""},
        {Value::of(makeRef<SelfNamed>()), "2h30m0s"},
        {Value::of(makeRef<GenericList>()), "List"},
        {Value::of(makeRef<StringBuilder>()), "TextWriter"},
        {Value::of(newTextReaderFromString("x")), "TextReader"},
        {vObject(), "<*plainObject>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatNaturalString(c.v), c.want) << typeNameOf(c.v);
}

} // namespace
} // namespace orvek::test
