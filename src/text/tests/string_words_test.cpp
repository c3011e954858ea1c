// Splitting text: pieces between separators, cutting into UTF-8 sequences, and lines; replacing
// and case mapping, whose lengths are measured before a long result is made.
#include "text/string_words.h"

#include "collections/list_makers.h"
#include "text/string_ops.h"

#include "text/tests/text_test_support.h"

#include <gtest/gtest.h>

#include <random>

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

// The length measured before a result is made must be the length it has, where the result
// grows (a byte that is not UTF-8 becomes three, a character maps to a longer one, an empty
// text to replace goes between sequences) and where it shrinks.
TEST(ReplaceText, ResultsAndTheirMeasuredLengths) {
    struct Case {
        std::string_view text, old, repl, want;
    };
    const Case cases[] = {
        {"aaa", "aa", "b", "ba"},
        {"ab", "", "-", "-a-b-"},
        {"", "", "xy", "xy"},
        {"a\xff\xc3\xa9", "", "|", "|a|\xff|\xc3\xa9|"},
        {"abab", "ab", "", ""},
        {"abc", "x", "y", "abc"},
        {"a.b.c", ".", "::", "a::b::c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replaceText(c.text, c.old, c.repl), c.want) << c.text << " / " << c.old;
        EXPECT_EQ(replacedTextLength(c.text, c.old, c.repl), c.want.size()) << c.text;
    }
}

TEST(MapSimpleCase, ResultsAndTheirMeasuredLengths) {
    struct Case {
        std::string_view text;
        bool upper;
        std::string_view want;
    };
    const Case cases[] = {
        {"Stra\u00dfe", true, "STRA\u00dfE"},
        {"\u00c0B", false, "\u00e0b"},
        {"a\xff", true, "A\ufffd"},
        {"\u023f", true, "\u2c7e"},
        {"\u0131", true, "I"},
        {"", true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mapSimpleCase(c.text, c.upper), c.want) << c.text;
        EXPECT_EQ(simpleCaseLength(c.text, c.upper), c.want.size()) << c.text;
    }
}

// Short pieces share texts with equal pieces seen shortly before; pieces of two letters and
// every length around the short limit differ in any byte, so a piece given the text of a
// near twin shows.
TEST(NewStringListOf, EachItemIsItsPieceWhenNearTwinsAbound) {
    std::mt19937 rng(5);
    std::vector<std::string> owned;
    for (int i = 0; i < 20000; i++) {
        std::string p(rng() % 20, 'a');
        for (char& c : p)
            c = rng() % 4 == 0 ? 'b' : 'a';
        owned.push_back(std::move(p));
    }
    const std::vector<std::string_view> pieces(owned.begin(), owned.end());
    const Value list = newStringListOf(pieces);
    const auto* texts = list.as<StringList>();
    ASSERT_NE(texts, nullptr);
    ASSERT_EQ(texts->items().size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); i++)
        ASSERT_EQ(texts->items()[i].asStr(), pieces[i]) << i;
}

} // namespace
} // namespace orvek
