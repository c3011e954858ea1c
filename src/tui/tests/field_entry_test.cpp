// What a field dialog's inputs show at first and how Int and Float entries are read back:
// blanks around are allowed, everything else the grammar does not take is refused, and an
// overflow is refused while an underflow reads as zero.
#include "tui/field_entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvek::tui {
namespace {

TEST(FieldEntry, IntEntries) {
    struct Case {
        std::string text;
        std::optional<int32_t> want;
    } cases[] = {
        {" 42 ", 42},
        {"+7", 7},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"2147483647", std::numeric_limits<int32_t>::max()},
        {"007", 7},
        {"4 2", std::nullopt},
        {"0x10", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"+", std::nullopt},
        {"--1", std::nullopt},
        {"1.0", std::nullopt},
        // Its low 32 bits would be a negative number nobody typed.
        {"3000000000", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseIntEntry(c.text), c.want) << "\"" << c.text << "\"";
}

TEST(FieldEntry, FloatEntries) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string text;
        std::optional<float> want;
    } cases[] = {
        {"1e3", 1000.0f},
        {" 2.5 ", 2.5f},
        {"+.5", 0.5f},
        {"5.", 5.0f},
        {"-1E-2", -0.01f},
        {"0x1p3", 8.0f},
        {"0X1.8P1", 3.0f},
        {"-Infinity", -kInf},
        {"inf", kInf},
        {"+INF", kInf},
        // Beyond Float but within the 64-bit range: rounded to an infinity.
        {"1e39", kInf},
        {"-1e39", -kInf},
        // Too small for 64 bits: zero, its sign kept.
        {"1e-400", 0.0f},
        {"-1e-400", -0.0f},
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        {"0x10", std::nullopt},
        {"0x", std::nullopt},
        {"0xp3", std::nullopt},
        {"-nan", std::nullopt},
        {"+nan", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1 000", std::nullopt},
        {"1,5", std::nullopt},
        {"infinit", std::nullopt},
        {"0.5f", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<float> got = parseFloatEntry(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << "\"" << c.text << "\"";
        if (!got) continue;
        EXPECT_EQ(*got, *c.want) << "\"" << c.text << "\"";
        EXPECT_EQ(std::signbit(*got), std::signbit(*c.want)) << "\"" << c.text << "\"";
    }
    for (std::string nan : {"nan", "NaN", " NAN "}) {
        const std::optional<float> got = parseFloatEntry(nan);
        ASSERT_TRUE(got.has_value()) << nan;
        EXPECT_TRUE(std::isnan(*got)) << nan;
    }
}

// Halfway between the largest Float and the next power of two rounds up; just below, down.
TEST(FieldEntry, FloatRangeEdgeRoundsToNearest) {
    constexpr float kMax = std::numeric_limits<float>::max();
    EXPECT_EQ(parseFloatEntry("0x1.fffffefffffffp127"), kMax);
    EXPECT_EQ(parseFloatEntry("0x1.ffffffp127"), std::numeric_limits<float>::infinity());
}

TEST(FieldEntry, FormatDefault) {
    struct Case {
        FieldKind kind;
        Value value;
        std::string want;
    } cases[] = {
        {FieldKind::String, Value::ofStr(" as typed "), " as typed "},
        {FieldKind::Int, Value::ofInt(-42), "-42"},
        {FieldKind::Int, Value::ofInt(0), "0"},
        {FieldKind::Float, Value::ofFloat(0.5f), "0.5"},
        {FieldKind::Float, Value::ofFloat(3.0f), "3.0"},
        {FieldKind::Float, Value::ofFloat(0.1f), "0.10000000149011612"},
        {FieldKind::Float, Value::ofFloat(1e6f), "1e+06"},
        {FieldKind::Float, Value::ofFloat(1234567.0f), "1.234567e+06"},
        {FieldKind::Float, Value::ofFloat(0.0009765625f), "0.0009765625"},
        {FieldKind::Float, Value::ofFloat(-0.00006103515625f), "-6.103515625e-05"},
        {FieldKind::Float, Value::ofFloat(123456.0f), "123456.0"},
        {FieldKind::Bool, Value::ofBool(true), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatDefault("f", c.kind, c.value), c.want) << c.want;
}

} // namespace
} // namespace orvek::tui
