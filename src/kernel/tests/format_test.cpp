// The formatter behind every message: the printf verbs with their flags, width and precision,
// and the system's own %v, %q, %T and %w.
#include "kernel/error.h"
#include "kernel/format.h"
#include "kernel/tests/op_test_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvek::test {
namespace {

// Each case holds the text the formatter made and the text it must be.
struct FormatCase {
    std::string got;
    const char* want;
};

void expectAll(std::initializer_list<FormatCase> cases) {
    for (const FormatCase& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(Format, IntegersWithFlagsWidthAndPrecision) {
    expectAll({
        {format("%d|%d", 42, -42), "42|-42"},
        {format("%5d|%-5d|%05d|%05d", 42, 42, 42, -42), "   42|42   |00042|-0042"},
        {format("%+d|% d|%+d", 42, 42, -42), "+42| 42|-42"},
        {format("%.3d|%6.3d|%06.3d|%-05d|", 7, 7, 7, 7), "007|   007|   007|7    |"},
        {format("[%.0d][%3.0d][%.0d]", 0, 0, 5), "[][   ][5]"},
        {format("%d", std::numeric_limits<long long>::min()), "-9223372036854775808"},
        {format("%d|%v", 4294967295u, 4294967295u), "4294967295|4294967295"},
        {format("%x|%X|%#x|%#X|%08x|%x", 255, 255, 255, 255, 255, -255),
            "ff|FF|0xff|0XFF|000000ff|-ff"},
        {format("%o|%#o|%b|%#b", 8, 8, 5, 5), "10|010|101|0b101"},
    });
}

TEST(Format, CharactersAndCodePoints) {
    expectAll({
        {format("%c%c%c", 65, 0xE9, 0x1F600), "Aé😀"},
        {format("%c|%c|%3c|%-3c|", -1, 0x110000, 65, 65), "\uFFFD|\uFFFD|  A|A  |"},
        {format("%U|%U|%U|%U", 0x41, 0xE9, 0xD800, 0x1F600), "U+0041|U+00E9|U+D800|U+1F600"},
        {format("%U|%8U|", vInt(0x200B), 0x41), "U+200B|  U+0041|"},
        {format("%q %q %q %q", 65, '\n', 0x7F, 0x200B), "'A' '\\n' '\\x7f' '\\u200b'"},
        {format("%q %q %q", '\'', '"', 0xE0041), "'\\'' '\"' '\\U000e0041'"},
    });
}

TEST(Format, StringsQuotedAndPlain) {
    expectAll({
        {format("%s|%5s|%-5s|%.1s|%.2s", "hi", "hi", "hi", "héllo", "héllo"),
            "hi|   hi|hi   |h|hé"},
        {format("%4s|%-4s|", "é", "é"), "   é|é   |"},
        {format("%q", "hi"), "\"hi\""},
        {format("%q", "a\"b\\c'd"), "\"a\\\"b\\\\c'd\""},
        {format("%q", "\a\b\f\n\r\t\v"), "\"\\a\\b\\f\\n\\r\\t\\v\""},
        {format("%q", "\x01\x7f é"), "\"\\x01\\x7f é\""},
        {format("%q", "\u200B\u00AD\U000E0041"), "\"\\u200b\\u00ad\\U000e0041\""},
        {format("%q",
             "a\xff"
             "b\xc3"),
            "\"a\\xffb\\xc3\""},
        {format("%6q|%-6q|%.2q", "a", "a", "abc"), "   \"a\"|\"a\"   |\"ab\""},
        {format("%x|%X|%x", "hi", "\xff\x01", ""), "6869|FF01|"},
    });
}

TEST(Format, FloatsInEveryVerb) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    expectAll({
        {format("%e|%.2e|%E|%e", 1234.5678, 1234.5678, 1234.5678, 0.0),
            "1.234568e+03|1.23e+03|1.234568E+03|0.000000e+00"},
        {format("%12.3e|%-12.3e|%+e", 1234.5678, 1234.5678, 1234.5678),
            "   1.235e+03|1.235e+03   |+1.234568e+03"},
        {format("%f|%.2f|%8.3f|%08.3f|%-8.1f|", 3.14159, 3.14159, 3.14159, -3.14159, 2.0),
            "3.141590|3.14|   3.142|-003.142|2.0     |"},
        {format("%+.1f|% .1f|% .1f|%.0f|%.0f", 2.0, 2.0, -2.0, 2.5, 3.5), "+2.0| 2.0|-2.0|2|4"},
        {format("%f|%.10f|%e", 0.1f, 0.1f, 0.1f), "0.100000|0.1000000015|1.000000e-01"},
        {format("%g|%g|%g|%g|%g", 0.1, 1e6, 100000.0, 1e-5, 1e21), "0.1|1e+06|100000|1e-05|1e+21"},
        {format("%.3g|%.3g|%.3g|%G|%.3G", 1234.5678, 0.0001234, 100.0, 1e-5, 1e-5),
            "1.23e+03|0.000123|100|1E-05|1E-05"},
        {format("%g|%g|%v", 0.1f, 123456789.0f, 3.14159274f), "0.1|1.2345679e+08|3.1415927"},
        {format("%x|%X|%x|%.1x", 1.0, 3.0, 0.5f, 1.75), "0x1p+00|0X1.8P+01|0x1p-01|0x1.cp+00"},
        {format("%f|%5.1f|%e|%g", nan, nan, kInf, -kInf), "NaN|  NaN|+Inf|-Inf"},
        {format("%6f|%06f|%-6f|%+f|% f", kInf, -kInf, kInf, nan, kInf),
            "  +Inf|  -Inf|+Inf  |+NaN| Inf"},
        {format("%v|%f|%e", -0.0, -0.0, -0.0f), "-0|-0.000000|-0.000000e+00"},
    });
}

// %v is a value's default printed form: no "u" on a Uint, the shortest single-precision
// digits of a Float, <nil> for null; %T names its kind.
TEST(Format, ValuesInTheirDefaultFormAndKind) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const Value i = vInt(-5), u = vUint(7), f = vFloat(0.1f), big = vFloat(1e6f);
    const Value one = vFloat(1), nz = vFloat(-0.0f),
                nan = vFloat(std::numeric_limits<float>::quiet_NaN());
    const Value inf = vFloat(kInf), b = vBool(true), n = vNull(), s = vStr("a b"), o = vObject();
    expectAll({
        {format("%v %v %v %v %v %v", i, u, f, big, one, nz), "-5 7 0.1 1e+06 1 -0"},
        {format("%v %v %v %v %v %v", nan, inf, b, n, s, o),
            "NaN +Inf true <nil> a b <*plainObject>"},
        {format("%T %T %T %T %T %T %T", i, u, f, b, n, s, o),
            "int uint float32 bool <nil> string *plainObject"},
        {format("%T %T %T %T %T", "x", 1, 1u, 1.5, 1.5f), "string int uint float64 float32"},
        {format("%6v|%-6v|%+v|%+v|%.2v", i, u, i, f, f), "    -5|7     |-5|+0.1|0.1"},
        {format("%d %x %q %s %q", u, u, s, s, vInt(65)), "7 7 \"a b\" a b 'A'"},
        {format("%5.1f|%e|%t|%v", vFloat(2.25f), vFloat(2.5f), b, 0.1),
            "  2.2|2.500000e+00|true|0.1"},
    });
}

// A long precision gives every digit it asks for, however long the text grows.
TEST(Format, LongPrecisionsKeepEveryDigit) {
    const std::string zeros(600, '0');
    expectAll({
        {format("%.600f", 1.0), ("1." + zeros).c_str()},
        {format("%.600e", 1.5f), ("1.5" + zeros.substr(1) + "e+00").c_str()},
        {format("%.600x", 1.0), ("0x1." + zeros + "p+00").c_str()},
    });
}

TEST(Format, ErrorsByTheirText) {
    const Error inner = makeError("disk \"full\"");
    const Error outer = errorf("save: %w", inner);
    const Error none;
    expectAll({
        {outer->text(), "save: disk \"full\""},
        {format("%v|%s|%q", inner, inner, inner),
            "disk \"full\"|disk \"full\"|\"disk \\\"full\\\"\""},
        {format("%T|%T", inner, none), "error|<nil>"},
    });
}

// A verb that does not fit its argument, a missing argument, a lone "%" and a count too large
// to be meant show in the text.
TEST(Format, MisfitsShowInTheText) {
    expectAll({
        {format("%d|%s|%e", "hi", 5, 7), "%!d(string=hi)|%!s(int=5)|%!e(int=7)"},
        {format("%d|%q|%c", 1.5, 1.5f, vFloat(2)),
            "%!d(float64=1.5)|%!q(float32=1.5)|%!c(float32=2)"},
        {format("%d|%s", true, vBool(false)), "%!d(bool=true)|%!s(bool=false)"},
        {format("%d %d", 1), "1 %!d(MISSING)"},
        {format("100%%|50%"), "100%|50%!(NOVERB)"},
        {format("<%99999999999d>|%.99999999999f", 1, 2.0), "<%!(NOVERB)"},
        {format("%.f|%5.d|", 2.5, 0), "2|     |"},
        {format("%é|%-5€|%\xff|%é", 1, "a", 2),
            "%!é(int=1)|%!€(string=a)|%!\xff(int=2)|%!é(MISSING)"},
    });
}

// Trailing ASCII is read from the back and the rest from the front: the two must meet, whether
// the text ends in plain blanks, in Unicode blanks, in a broken sequence or in a rune whose
// last byte is a continuation byte.
TEST(Format, TrimUnicodeSpaceFromBothEnds) {
    struct TrimCase {
        std::string text;
        std::string want;
    };
    const TrimCase kCases[] = {
        {"", ""},
        {" \t\n", ""},
        {"  a b  ", "a b"},
        {"\u00a0 x\u3000 \n", "x"},
        {"x\u2028", "x"},
        {"caf\u00e9", "caf\u00e9"},
        {"caf\u00e9 \t", "caf\u00e9"},
        {"a\xC3 ", "a\xC3"},
        {"\xE2\x80 ", "\xE2\x80"},
        {"\u3000\u3000", ""},
    };
    for (const TrimCase& c : kCases)
        EXPECT_EQ(trimUnicodeSpace(c.text), c.want) << c.text;
}

// ASCII is answered without the category tables: only the controls and DEL are not printable.
TEST(Format, PrintableAsciiRunes) {
    for (int32_t r = 0; r < 0x80; r++)
        EXPECT_EQ(isPrintableRune(r), r >= 0x20 && r != 0x7F) << r;
    EXPECT_FALSE(isPrintableRune(-1));
    EXPECT_TRUE(isPrintableRune(0xE9));
    EXPECT_FALSE(isPrintableRune(0x85));
}

} // namespace
} // namespace orvek::test
