// Tests of compound path syntax: which words are paths, their segments and selectors, and
// the errors of malformed paths.
#include "frontend/parser.h"

#include "frontend/tests/token_test_util.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

using Segs = std::vector<std::string>;

using test::errText;
using test::pathOf;

// Feeds words to the lexer's classifier and path helpers and checks which become compound paths,
// how they split, and the exact error texts. A stack prefix is peeled off first and becomes the
// selector, the rest is split into segments, and the segments are then validated. The tables
// exercise this whole route through classifyNameLiteral, while later tests call the single steps
// directly or lex a source text to check columns and literals.
TEST(CompoundSyntax, WordsThatBecomePaths) {
    struct Case {
        const char* word;
        const char* path; // segments joined by blanks, then "|" and the selector
    };
    // A selector of -1 means that no prefix was peeled; d, t, x, y, z and o give 0 to 5. The
    // longest affix wins, so m@[] keeps @[] whole while the unfinished m@[ falls apart into @ and
    // [. After a prefix, a rest without path punctuation is kept as it stands: d:42 and t:a\b pass
    // although neither rest is a valid name segment.
    const Case kCases[] = {
        {"a.b", "a . b|-1"},
        {".xt", ". xt|-1"},
        {"List.new^", "List . new ^|-1"},
        {".name@", ". name @|-1"},
        {"x@", "x @|-1"},
        {"foo()", "foo ()|-1"},
        {"a.b?{}", "a . b ?{}|-1"},
        {"m@[]", "m @[]|-1"},
        {"m@[", "m @ [|-1"},
        {"m!{}.x", "m !{} . x|-1"},
        {"a(b.c", "a(b . c|-1"},
        {"find?.x", "find? . x|-1"},
        {"a..b", "a . . b|-1"},
        {"@x", "@ x|-1"},
        {"a~", "a ~|-1"},
        {"a.b::c", "a . b::c|-1"},
        {"a.b:c", "a . b:c|-1"},
        {"t:drop", "drop|1"},
        {"x:@()", "@()|2"},
        {"y:.pop^", ". pop ^|3"},
        {"z:!{}", "!{}|4"},
        {"o:", "|5"},
        {"d:", "|0"},
        {"d:42", "42|0"},
        {"t:a\\b", "a\\b|1"},
        {"x::y", ":y|2"},
    };
    for (const Case& c : kCases) {
        // No case expects EndOfInput, so a classifier that returned without setting the type would
        // fail the check below.
        TokenType type = TokenType::EndOfInput;
        Value v;
        ASSERT_EQ(classifyNameLiteral(c.word, type, v), nullptr) << c.word;
        EXPECT_EQ(type, TokenType::CompoundIdent) << c.word;
        EXPECT_EQ(pathOf(v), c.path) << c.word;
    }
}

TEST(CompoundSyntax, MalformedPaths) {
    struct Case {
        const char* word;
        const char* error;
    };
    // Neighbours of accepted words mark the limits: r>s alone is an identifier, but as a segment
    // of r>s.x its arrow is refused, and t:a.2b fails where d:42 passes. The doubled backslash in
    // the text for a.b\c comes from quoting the segment; the one at the end of the message is
    // plain.
    const Case kCases[] = {
        {".", "compound may not end with \".\""},
        {"a.", "compound may not end with \".\""},
        {"a.b.", "compound may not end with \".\""},
        {"a^.b", "compound: \"^\" must be the terminal segment"},
        {"a~b", "compound: \"~\" must be the terminal segment"},
        {"a.>b", "invalid compound stack-arrow segment at \">b\" (use d:/t:/x:/y:/z:/o: prefix)"},
        {"r>s.x",
            "invalid compound stack-arrow segment at \">s.x\" (use d:/t:/x:/y:/z:/o: prefix)"},
        {"a.2b", "invalid compound name segment \"2b\": identifier may not start with a digit"},
        {"a.b\\c", "invalid compound name segment \"b\\\\c\": identifier may not contain \\"},
        {"a.b::", "invalid :: segment in \"b::\""},
        {"a.b::2", "invalid name in :: segment \"b::2\""},
        {"a.b'", "invalid compound name segment \"b'\": invalid identifier character U+0027"},
        {"t:a.2b", "invalid compound name segment \"2b\": identifier may not start with a digit"},
        {"x:.", "compound may not end with \".\""},
        {"y:^.a", "compound: \"^\" must be the terminal segment"},
    };
    for (const Case& c : kCases) {
        TokenType type = TokenType::EndOfInput;
        Value v;
        EXPECT_EQ(errText(classifyNameLiteral(c.word, type, v)), c.error) << c.word;
    }
    const test::Lexed l = test::lexAll("ok a.2b");
    EXPECT_EQ(errText(l.err),
        "invalid compound name segment \"2b\": identifier may not start with a digit");
    // The column is that of the whole word, counted from 1, and not of the faulty segment 2b,
    // which starts at 6.
    EXPECT_EQ(l.parser->col, 4);
}

TEST(CompoundSyntax, WordsThatStayIdentifiers) {
    // An affix standing alone is an ordinary word, although ~ by itself does count as path
    // punctuation. In a:b and q:x the letter before the colon is not a stack prefix.
    for (const char* word : {"@", "!", "~", "^", "()", "@()", "!()", "@{}", "!{}", "?{}", ">ts",
             "ts>", "r>s", "find?", "a(b", "a:b", "q:x"}) {
        TokenType type = TokenType::EndOfInput;
        Value v;
        ASSERT_EQ(classifyNameLiteral(word, type, v), nullptr) << word;
        EXPECT_EQ(type, TokenType::Ident) << word;
    }
}

TEST(CompoundSyntax, SplitAndValidateDirectly) {
    std::vector<std::string> segments;
    EXPECT_EQ(errText(splitCompoundSegments("", segments)), "empty compound");
    ASSERT_EQ(splitCompoundSegments("a!()?{}", segments), nullptr);
    EXPECT_EQ(segments, (std::vector<std::string> {"a", "!()", "?{}"}));
    EXPECT_EQ(errText(validateCompoundNameSegment("")), "empty name segment");
    EXPECT_EQ(validateCompoundPathSegments(Segs {"a", "~"}), nullptr);
    EXPECT_EQ(errText(validateCompoundPathSegments(Segs {"^", "^"})),
        "compound: \"^\" must be the terminal segment");
    // Empty places between dots are allowed, so two dots in a row are valid as long as the path
    // does not end with one.
    EXPECT_EQ(validateCompoundPathSegments(Segs {".", ".", "@"}), nullptr);

    TokenType type = TokenType::EndOfInput;
    Value v;
    ASSERT_EQ(classifyCompoundLiteral("name", 3, type, v), nullptr);
    EXPECT_EQ(pathOf(v), "name|3");
    // Without a selector a lone segment is checked as a name, so 9 is refused here.
    EXPECT_EQ(errText(classifyCompoundLiteral("9", -1, type, v)),
        "invalid compound name segment \"9\": identifier may not start with a digit");
}

TEST(CompoundSyntax, PeelAndPunctuation) {
    const PeeledSelector p = peelEnabledCompoundStackSelector("o:x");
    EXPECT_TRUE(p.peeled);
    EXPECT_EQ(p.selector, 5);
    EXPECT_EQ(p.rest, "x");
    // When nothing is peeled, rest holds the whole word and selector is -1, so a caller can go on
    // with rest in either case.
    const PeeledSelector q = peelEnabledCompoundStackSelector("a:x");
    EXPECT_FALSE(q.peeled);
    EXPECT_EQ(q.selector, -1);
    EXPECT_EQ(q.rest, "a:x");
    EXPECT_FALSE(peelEnabledCompoundStackSelector("d").peeled);

    struct Case {
        const char* word;
        bool punct;
    };
    // An opening bracket or a question mark is not enough: a?{} counts because ?{} is a complete
    // affix, while a(, a? and a{} do not.
    const Case kCases[] = {{"a.b", true}, {"a()", true}, {"a?{}", true}, {"a!", true}, {"@a", true},
        {"a^", true}, {"~", true}, {"a(", false}, {"a?", false}, {"a{}", false}, {"r>s", false}};
    for (const Case& c : kCases)
        EXPECT_EQ(hasCompoundPathPunct(c.word), c.punct) << c.word;
}

TEST(CompoundSyntax, TokensKeepTheWordAsLiteral) {
    const test::Lexed l = test::lexAll("  y:.pop^");
    ASSERT_EQ(l.err, nullptr);
    ASSERT_EQ(l.tokens.size(), 1u);
    EXPECT_EQ(l.tokens[0].type, TokenType::CompoundIdent);
    // The literal keeps the prefix and the spelling of the source, while the value holds the split
    // path with the prefix turned into selector 3. Two leading blanks put the word at column 3.
    EXPECT_EQ(l.tokens[0].literal, "y:.pop^");
    EXPECT_EQ(l.tokens[0].col, 3);
    EXPECT_EQ(pathOf(l.tokens[0].value), ". pop ^|3");
}

} // namespace
} // namespace orvek
