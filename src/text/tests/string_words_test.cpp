// Splitting text: pieces between separators, cutting into UTF-8 sequences, and lines.
#include "text/string_words.h"

#include "text/tests/text_test_support.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

// The pieces between brackets, so that empty pieces show.
TEST(SplitText, PiecesBetweenSeparatorsOrSequences) {
    struct Case {
        std::string_view text, sep, want;
    };
    const Case cases[] = {
        {"a,,b,", ",", "[a][][b][]"},
        {"", ",", "[]"},
        {"", "", ""},
        {"abc", ",", "[abc]"},
        {"añb", "", "[a][ñ][b]"},
        {"a\xff"
         "b",
            "", "[a][\xff][b]"},
        {"\xc3\xa9\xc3", "", "[é][\xc3]"},
        {"\xe2\x82\xac\xe2\x82", "", "[€][\xe2][\x82]"},
        {"abab", "ab", "[][][]"},
        {"aaa", "aa", "[][a]"},
        {"a::b", "::", "[a][b]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shownPieces(splitText(c.text, c.sep)), c.want) << c.text;
}

TEST(SplitLinesText, OneFinalLineFeedDroppedCarriageReturnsKept) {
    struct Case {
        std::string_view text, want;
    };
    const Case cases[] = {
        {"a\nb\n", "[a][b]"},
        {"a\n\n", "[a][]"},
        {"\n", "[]"},
        {"", ""},
        {"a\r\nb", "[a\r][b]"},
        {"a\r\n", "[a\r]"},
        {"a\n\nb", "[a][][b]"},
        {"\r", "[\r]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shownPieces(splitLinesText(c.text)), c.want) << c.text;
}

} // namespace
} // namespace orvek
