// Tests of number literals: which words are numbers, the bases, suffixes and underscores,
// the cut to 32 bits and the float syntax.
#include "frontend/parser.h"

#include "frontend/tests/token_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvek {
namespace {

using test::errText;

// Checks how a word becomes a number: the quick test on its first characters, the conversion to a
// 32-bit Int, Uint or Float, and the error texts. Most tests call the parsing functions directly
// with a word; the last one goes through the tokenizer to show that the pieces fit together.
// Looking like a number does not mean being one: such a word may still fail to parse, and it is
// then an error rather than an identifier.
TEST(NumberLiteral, LooksLikeNumberStart) {
    struct Case {
        const char* word;
        bool number;
    };
    // The test looks at the start alone, so 2dup counts as a number and fails later in parsing. A
    // minus needs a digit, or a dot and a digit, behind it. A leading plus does not qualify,
    // although the float parser itself accepts +1.5.
    const Case kCases[] = {
        {"", false}, {"7", true}, {"2dup", true}, {"-", false}, {"-5", true}, {"-x", false},
        {"-.5", true}, {"-.", false}, {"-.x", false}, {".5", true}, {".x", false}, {"+5", false},
        {"x1", false}, {"\u0663x", true}, // ARABIC-INDIC DIGIT THREE
        {"-\u0663", true}, {"\u00b2", false}, // superscript two is no decimal digit
    };
    for (const Case& c : kCases)
        EXPECT_EQ(looksLikeNumberStart(c.word), c.number) << c.word;
}

// Integers are read in 64 bits and then cut to the low 32. So 4294967295 has all 32 bits set and
// reads as -1, 4294967296 leaves 0, and -2147483649 wraps round to 2147483647.
TEST(NumberLiteral, IntegralValues) {
    struct Case {
        const char* text;
        TokenType type;
        int64_t value; // Int or Uint by type
    };
    constexpr TokenType kInt = TokenType::Int | TokenType::Literal;
    constexpr TokenType kUint = TokenType::Uint | TokenType::Literal;
    // A minus changes the rules for a leading zero: 010 is ten, but -010 is octal, hence -8. In
    // 0x1e3 the e is a hex digit and not an exponent: 256 + 14 * 16 + 3 = 483.
    const Case kCases[] = {
        {"42", kInt, 42},
        {"42u", kUint, 42},
        {"42U", kUint, 42},
        {"0x032", kInt, 50},
        {"0b101", kInt, 5},
        {"0o17", kInt, 15},
        {"0x1e3", kInt, 483},
        {"0XFFu", kUint, 255},
        {"-0O17", kInt, -15},
        {"010", kInt, 10},
        {"-010", kInt, -8},
        {"-0_7", kInt, -7},
        {"-0x_ff", kInt, -255},
        {"-0b11", kInt, -3},
        {"1_000", kInt, 1000},
        {"1__000", kInt, 1000},
        {"1_000_", kInt, 1000},
        {"0x_ff", kInt, 255},
        {"4294967295", kInt, -1},
        {"4294967296", kInt, 0},
        {"2147483648", kInt, -2147483648LL},
        {"4294967295u", kUint, 4294967295LL},
        {"4294967296u", kUint, 0},
        {"18446744073709551615", kInt, -1},
        {"-2147483649", kInt, 2147483647},
        {"-9223372036854775808", kInt, 0},
        {"-0", kInt, 0},
    };
    for (const Case& c : kCases) {
        TokenType type = TokenType::EndOfInput;
        Value v;
        ASSERT_EQ(parseNumberLiteral(c.text, type, v), nullptr) << c.text;
        EXPECT_EQ(type, c.type) << c.text;
        // The kind is asserted before the value is read, so a wrong kind ends the test before the
        // matching accessor is called on it.
        if (c.type == kUint) {
            ASSERT_TRUE(v.isUint()) << c.text;
            EXPECT_EQ(v.asUint(), static_cast<uint32_t>(c.value)) << c.text;
        } else {
            ASSERT_TRUE(v.isInt()) << c.text;
            EXPECT_EQ(v.asInt(), static_cast<int32_t>(c.value)) << c.text;
        }
    }
}

TEST(NumberLiteral, FloatValues) {
    struct Case {
        const char* text;
        float value;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The limits of float and double act differently. 1e39 fits a double but not a float and
    // becomes infinity, whereas 1e400 is an error in the table of errors. Too small a value
    // becomes zero without an error, and a zero with a huge exponent is still zero.
    const Case kCases[] = {
        {"1.5", 1.5f},
        {".5", 0.5f},
        {"-.5", -0.5f},
        {"5.", 5.0f},
        {"1e3", 1000.0f},
        {"1E3", 1000.0f},
        {"1e+3", 1000.0f},
        {"2.5e-3", 0.0025f},
        {"+1.5", 1.5f},
        {"1_000.2_5", 1000.25f},
        {"1e1_0", 1e10f},
        {"0.1", 0.1f},
        {"1e39", inf},
        {"-1e39", -inf},
        {"3.4028235e38", std::numeric_limits<float>::max()},
        {"3.4028236e38", inf},
        {"1e-400", 0.0f},
        {"0e999999999999999999999", 0.0f},
    };
    for (const Case& c : kCases) {
        TokenType type = TokenType::EndOfInput;
        Value v;
        ASSERT_EQ(parseNumberLiteral(c.text, type, v), nullptr) << c.text;
        EXPECT_EQ(type, TokenType::Float | TokenType::Literal) << c.text;
        ASSERT_TRUE(v.isFloat()) << c.text;
        // The comparison is exact, so the parser has to round to the same float as the C++ literal
        // does, as for 0.1.
        EXPECT_EQ(v.asFloat(), c.value) << c.text;
    }
    TokenType type = TokenType::EndOfInput;
    Value v;
    ASSERT_EQ(parseNumberLiteral("-1e-400", type, v), nullptr);
    // Negative zero compares equal to zero, so a row in the table could not show a lost sign;
    // signbit can.
    EXPECT_TRUE(std::signbit(v.asFloat()));
}

TEST(NumberLiteral, Errors) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The quoted text shows how far parsing had got: 1_2x is reported as 12x because the
    // underscores are already gone, and 0x_u has lost its suffix as well. Negative integers follow
    // stricter underscore rules, so -1__0 fails where 1__000 passes. The letter e makes 2del a
    // float error, while 2dup is an integer error. 18446744073709551616 is 2^64, one more than 64
    // bits hold.
    const Case kCases[] = {
        {"", "invalid number \"\""},
        {"-", "invalid number \"-\""},
        {"0O17", "invalid int \"0O17\""},
        {"-08", "invalid int \"-08\""},
        {"-1__0", "invalid int \"-1__0\""},
        {"-_1", "invalid int \"-_1\""},
        {"-1_", "invalid int \"-1_\""},
        {"1_2x", "invalid int \"12x\""},
        {"0x", "invalid int \"0x\""},
        {"-0x", "invalid int \"-0x\""},
        {"12x", "invalid int \"12x\""},
        {"2dup", "invalid int \"2dup\""},
        {"0b102", "invalid int \"0b102\""},
        {"18446744073709551616", "invalid int \"18446744073709551616\""},
        {"-9223372036854775809", "invalid int \"-9223372036854775809\""},
        {"\u0663", "invalid int \"\u0663\""},
        {"-5u", "Uint cannot be negative: \"-5u\""},
        {"0x_u", "invalid int \"0x\""},
        {"1.5u", "invalid float \"1.5u\""},
        {"1e400", "invalid float \"1e400\""},
        {"1e", "invalid float \"1e\""},
        {"1e+", "invalid float \"1e+\""},
        {".", "invalid float \".\""},
        {"1.2.3", "invalid float \"1.2.3\""},
        {"1_.5", "invalid float \"1_.5\""},
        {"1._5", "invalid float \"1._5\""},
        {"1__0.5", "invalid float \"1__0.5\""},
        {"1e_5", "invalid float \"1e_5\""},
        {"--1.5", "invalid float \"--1.5\""},
        {"2del", "invalid float \"2del\""},
    };
    for (const Case& c : kCases) {
        TokenType type = TokenType::EndOfInput;
        Value v;
        EXPECT_EQ(errText(parseNumberLiteral(c.text, type, v)), c.error) << c.text;
    }
}

// This step takes no sign and returns the full 64 bits, without the cut to 32. Sixteen hex digits
// F still fit; 1 followed by sixteen zeros does not. A lone underscore leaves no text, so the
// error quotes an empty string.
TEST(NumberLiteral, ParseIntegralLiteral) {
    struct Case {
        const char* text;
        uint64_t value;
        const char* error;
    };
    const Case kCases[] = {
        {"18446744073709551615", 18446744073709551615ULL, ""},
        {"0xFFFF_FFFF_FFFF_FFFF", 18446744073709551615ULL, ""},
        {"0b_1_0", 2, ""},
        {"007", 7, ""},
        {"_", 0, "invalid int \"\""},
        {"0o", 0, "invalid int \"0o\""},
        {"-1", 0, "invalid int \"-1\""},
        {"0x1_0000_0000_0000_0000", 0, "invalid int \"0x10000000000000000\""},
    };
    for (const Case& c : kCases) {
        uint64_t v = 0;
        const Error e = parseIntegralLiteral(c.text, v);
        if (*c.error) {
            // For a failing row only the error is compared; the 0 in its value column is a filler.
            EXPECT_EQ(errText(e), c.error) << c.text;
        } else {
            ASSERT_EQ(e, nullptr) << c.text;
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// -x stays an identifier next to -5, since a minus alone does not start a number. The literal
// keeps the source spelling with its suffix, while the value is the converted number.
TEST(NumberLiteral, WordsBecomeNumberTokens) {
    const test::Lexed l = test::lexAll("-5 -x 0xFFu .5");
    ASSERT_EQ(l.err, nullptr);
    ASSERT_EQ(l.tokens.size(), 4u);
    EXPECT_EQ(l.tokens[0].value.asInt(), -5);
    EXPECT_EQ(l.tokens[0].literal, "-5");
    EXPECT_EQ(l.tokens[1].type, TokenType::Ident);
    EXPECT_EQ(l.tokens[2].value.asUint(), 255u);
    EXPECT_EQ(l.tokens[2].literal, "0xFFu");
    // Columns count from 1: -5 starts at 1, -x at 4, 0xFFu at 7, and .5 at 13.
    EXPECT_EQ(l.tokens[3].col, 13);
}

} // namespace
} // namespace orvek
