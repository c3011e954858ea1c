// The bound of a text: a String counts its bytes in an Int, so a length past 2147483647 is
// refused, naming who would make the text, and a String refuses one before it asks for memory.
#include "kernel/error.h"
#include "kernel/format.h"
#include "kernel/tests/test_support.h"
#include "kernel/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvek {
namespace {

using testing::faultOf;

TEST(TextBound, ALengthPastTheBoundIsRefusedNamingWhoWouldMakeIt) {
    struct Case {
        uint64_t length;
        const char* who;
        const char* fault;
    };
    const Case kCases[] = {
        {0, "str::cat", ""},
        {INT32_MAX, "str::cat", ""},
        {uint64_t {INT32_MAX} + 1, "str::cat",
            "str::cat: the result would be longer than 2147483647 bytes"},
        // Four texts of the bound added in 64 bits: a sum that a 32-bit size would wrap.
        {uint64_t {INT32_MAX} * 4, "str::join",
            "str::join: the result would be longer than 2147483647 bytes"},
        {UINT64_MAX, "File.readText",
            "File.readText: the result would be longer than "
            "2147483647 bytes"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(faultOf([&] { checkTextLength(c.length, c.who); }), c.fault) << c.length;
    }
    EXPECT_EQ(textTooLongError("Hex.encode")->text(),
        "Hex.encode: the result would be longer than 2147483647 bytes");
}

// Every way a String is made refuses a length past the bound before it reads a byte or asks
// for memory: the bytes here lie in a region that may not be read, and the filler of a text made
// in place is never called.
TEST(TextBound, AStringPastTheBoundIsRefusedBeforeItsBytesAreTouched) {
    constexpr size_t kPast = size_t {INT32_MAX} + 1;
    const testing::UnreadableBytes region(kPast);
    if (!region.mapped()) GTEST_SKIP() << "no room for a 2 GiB region of address space";
    const std::string_view bytes = region.view();
    bool filled = false;
    EXPECT_EQ(faultOf([&] { (void)Value::ofStr(bytes); }),
        "String: the result would be longer than 2147483647 bytes");
    EXPECT_EQ(faultOf([&] { (void)Value::ofStr(bytes, "Path.join"); }),
        "Path.join: the result would be longer than 2147483647 bytes");
    EXPECT_EQ(faultOf([&] { (void)Value::ofStrFilled(kPast, [&](char*) { filled = true; }); }),
        "String: the result would be longer than 2147483647 bytes");
    EXPECT_FALSE(filled);
}

// The texts a format shows whole are counted before any of the result is made: texts of one
// GiB, which the test may not read, lead it past the bound.
TEST(TextBound, AFormattedTextPastTheBoundIsRefusedBeforeItsTextsAreRead) {
    const testing::UnreadableBytes region(size_t {1} << 30);
    if (!region.mapped()) GTEST_SKIP() << "no room for a 1 GiB region of address space";
    const FmtArg text(region.view());
    struct Case {
        const char* format;
        size_t texts;
    };
    const Case kCases[] = {
        {"%s%s", 2},
        {"%v and %q", 2},
        {"%x", 1},
        {"%-3X", 1},
        {"%d %s %s", 3},
    };
    for (const Case& c : kCases) {
        const std::vector<FmtArg> args(c.texts, text);
        EXPECT_EQ(faultOf([&] { (void)vformat(c.format, args, "fmt"); }),
            "fmt: the result would be longer than 2147483647 bytes")
            << c.format;
    }
}

} // namespace
} // namespace orvek
