// Tests of comments, quoted strings, raw strings, rune literals and escapes.
#include "frontend/parser.h"

#include "frontend/tests/token_test_util.h"
#include "text/stream_providers.h"
#include "text/text_stream.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvek {
namespace {

using test::errText;
using test::lexAll;

const std::string kDangerousZWSP
    = "dangerous character U+200B not allowed in source; include it "
      "in a quoted string or rune literal using \\x, \\u, or \\U escapes";

struct TextCase {
    std::string input;
    TokenType type;
    std::string value; // the String value
    std::string literal;
    int32_t line, col;
};

TEST(TextTokens, CommentsAndStrings) {
    const TextCase kCases[] = {
        {"#", TokenType::Comment, "", "#", 1, 1},
        {"#  hash  ", TokenType::Comment, "hash  ", "#  hash  ", 1, 1},
        {"x\n# next\r\n", TokenType::Comment, "next", "# next", 2, 1},
        {"//  note  ", TokenType::Comment, "note  ", "//  note  ", 1, 1},
        {"  //x", TokenType::Comment, "x", "//x", 1, 3},
        {"/* a\n b // */ c\n  */", TokenType::Comment, "a\n b // */ c", "/* a\n b // */ c\n  */", 1,
            1},
        {"/* a\r\nb */", TokenType::Comment, "a\rb", "/* a\rb */", 1, 1},
        {"/**/", TokenType::Comment, "", "/**/", 1, 1},
        {"/* /* not nested */", TokenType::Comment, "/* not nested", "/* /* not nested */", 1, 1},
        {" \"a b\"", TokenType::String | TokenType::Literal, "a b", "", 1, 2},
        {"\"a\nb\"", TokenType::String | TokenType::Literal, "a\nb", "", 1, 1},
        {"\"a\r\nb\"", TokenType::String | TokenType::Literal, "a\rb", "", 1, 1},
        {"\"\\\"\\'\\\\\\a\\b\\f\\n\\r\\t\\v\"", TokenType::String | TokenType::Literal,
            "\"'\\\a\b\f\n\r\t\v", "", 1, 1},
        {"\"\\xff\"", TokenType::String | TokenType::Literal, "\xff", "", 1, 1},
        {"\"\\u00ff\"", TokenType::String | TokenType::Literal, "\xc3\xbf", "", 1, 1},
        {"\"\\u200B\\U0001F600\"", TokenType::String | TokenType::Literal, "\u200B\U0001F600", "",
            1, 1},
        {"`a\\b\"c`", TokenType::RawString | TokenType::Literal, "a\\b\"c", "", 1, 2},
        {"`a\r\nb`", TokenType::RawString | TokenType::Literal, "a\nb", "", 1, 2},
        {"`a\rb\nc`", TokenType::RawString | TokenType::Literal, "a\nb\nc", "", 1, 2},
        {"x `y`", TokenType::RawString | TokenType::Literal, "y", "", 1, 4},
    };
    for (const TextCase& c : kCases) {
        const test::Lexed l = lexAll(c.input);
        ASSERT_EQ(l.err, nullptr) << c.input;
        ASSERT_FALSE(l.tokens.empty()) << c.input;
        const Token& t = l.tokens.back().type == TokenType::Newline ? l.tokens[l.tokens.size() - 2]
                                                                    : l.tokens.back();
        EXPECT_EQ(t.type, c.type) << c.input;
        ASSERT_TRUE(t.value.isStr()) << c.input;
        EXPECT_EQ(t.value.asStr(), c.value) << c.input;
        EXPECT_EQ(t.literal, c.literal) << c.input;
        EXPECT_EQ(t.line, c.line) << c.input;
        EXPECT_EQ(t.col, c.col) << c.input;
    }
}

TEST(TextTokens, LastComment) {
    struct Case {
        const char* input;
        const char* lastComment;
    };
    const Case kCases[] = {
        {"//  note  \nx", "note  "},
        {"/* one */ /* two */", "two"},
        {"/* \n  body\t\n */", "body"},
        {"// doc\n# hash\n", "doc"},
        {"# hash only", ""},
        {"// doc\nword", "doc"},
    };
    for (const Case& c : kCases) {
        const test::Lexed l = lexAll(c.input);
        ASSERT_EQ(l.err, nullptr) << c.input;
        EXPECT_EQ(l.parser->lastComment(), c.lastComment) << c.input;
    }
    auto p = Parser::overString("// doc");
    Token tok;
    ASSERT_EQ(p->nextToken(tok), nullptr);
    EXPECT_EQ(p->getClearLastComment(), "doc");
    EXPECT_EQ(p->lastComment(), "");
}

TEST(TextTokens, RuneLiterals) {
    struct Case {
        const char* input;
        int32_t value;
    };
    const Case kCases[] = {
        {"'A'", 65},
        {"'\\n'", 10},
        {"'\\''", 39},
        {"'\"'", 34},
        {"'\\x41'", 65},
        {"'\\xff'", 255},
        {"'\\u00e9'", 233},
        {"'\\U0001F600'", 128512},
        {"'\u00e9'", 233},
        {"' '", 32},
    };
    for (const Case& c : kCases) {
        const test::Lexed l = lexAll(c.input);
        ASSERT_EQ(l.err, nullptr) << c.input;
        ASSERT_EQ(l.tokens.size(), 1u) << c.input;
        EXPECT_EQ(l.tokens[0].type, TokenType::Rune | TokenType::Literal) << c.input;
        EXPECT_EQ(l.tokens[0].value.asInt(), c.value) << c.input;
        EXPECT_EQ(l.tokens[0].literal, "") << c.input;
    }
}

TEST(TextTokens, Errors) {
    struct Case {
        std::string input;
        std::string error;
        int32_t line, col; // the parser's position after the error
    };
    const Case kCases[] = {
        {"x \"abc", "unclosed string", 1, 7},
        {"\"a\nbc", "unclosed string", 2, 3},
        {"`abc", "unclosed raw string", 1, 5},
        {"`a\nbc", "unclosed raw string", 2, 3},
        {"x /* abc", "unclosed block comment", 1, 9},
        {"a */", "stray */", 1, 3},
        {"\"\\q\"", "invalid escape \\q", 1, 1},
        {"x \"\\", "unclosed escape", 1, 3},
        {"\"\\x4g\"", "\\x escape: invalid hex \"4\"", 1, 1},
        {"\"\\u12\"", "\\u escape: invalid hex \"12\"", 1, 1},
        {"\"\\ud800\"", "invalid \\u code point U+D800", 1, 1},
        {"\"\\U00110000\"", "invalid \\U code point", 1, 1},
        {"\"\\U0000d800\"", "invalid \\U code point", 1, 1},
        {"\"\\U0010", "\\U escape: want 8 hex digits", 1, 1},
        {"\"ab\ncd \\z\"", "invalid escape \\z", 1, 1},
        {"x\n  ''", "empty rune literal at line 2", 2, 3},
        {"'ab'", "multi-rune or unclosed rune literal at line 1", 1, 1},
        {"'a", "multi-rune or unclosed rune literal at line 1", 1, 1},
        {"'", "unclosed rune literal at line 1", 1, 1},
        {"'\\", "rune escape at line 1: unclosed escape", 1, 1},
        {"x\n  '\\u123'", "rune escape at line 2: \\u escape: invalid hex \"123\"", 2, 3},
        {"'\\ud800'", "rune escape at line 1: invalid \\u code point U+D800", 1, 1},
        {"'\\U00110000'", "rune escape at line 1: invalid \\U code point", 1, 1},
        {"'\\q'", "rune escape at line 1: invalid escape \\q", 1, 1},
        {"'\\0'", "rune escape at line 1: invalid escape \\0", 1, 1},
        {"'\\x4", "rune escape at line 1: \\x escape: want 2 hex digits", 1, 1},
        {"// a\u200Bb", kDangerousZWSP, 1, 5},
        {"/* a\n b\u200B */", kDangerousZWSP, 2, 3},
        {"\"ab\u200B\"", kDangerousZWSP, 1, 4},
        {"`ab\u200B`", kDangerousZWSP, 1, 4},
        {"x '\u200B'", kDangerousZWSP, 1, 4},
        {"'\\\u200B'", "rune escape at line 1: " + kDangerousZWSP, 1, 1},
        {"ab\u200Bc", kDangerousZWSP, 1, 3},
        {"#\v",
            "dangerous character U+000B not allowed in source; include it in a quoted string "
            "or rune literal using \\x, \\u, or \\U escapes",
            1, 2},
    };
    for (const Case& c : kCases) {
        const test::Lexed l = lexAll(c.input);
        EXPECT_EQ(errText(l.err), c.error) << c.input;
        EXPECT_EQ(l.parser->line, c.line) << c.input;
        EXPECT_EQ(l.parser->col, c.col) << c.input;
    }
}

// A bad escape ends the string at once: its closing quote may be lines away, and reading on
// to it would take those lines. The drain then skips the rest of the escape's line as text.
TEST(TextTokens, ABadEscapeEndsTheStringAtOnce) {
    auto p = Parser::overString("\"a\nb\\q c\" \"d\nnext \"\nlast");
    Token tok;
    EXPECT_EQ(errText(p->nextToken(tok)), "invalid escape \\q");
    EXPECT_EQ(p->line, 1);
    EXPECT_EQ(p->lineText, "b\\q");
    p->drainToEndOfLine();
    ASSERT_EQ(p->nextToken(tok), nullptr);
    EXPECT_EQ(tok.value.asStr(), "next");
    // The error was placed on the line of the quote; the lines after it keep their numbers.
    EXPECT_EQ(tok.line, 3);
}

TEST(TextTokens, TextCarriesOverLinesOfAStream) {
    auto p = Parser::overString("`one\ntwo` /* three\nfour */ x");
    ValueStack ds("data", 16);
    ASSERT_EQ(p->pushNext(ds), nullptr);
    EXPECT_EQ(ds.at(1).asStr(), "one\ntwo");
    ASSERT_EQ(p->pushNext(ds), nullptr);
    EXPECT_EQ(ds.at(0).asInt(), bitsOf(TokenType::Comment));
    EXPECT_EQ(ds.at(1).asStr(), "three\nfour");
    ASSERT_EQ(p->pushNext(ds), nullptr);
    EXPECT_EQ(ds.at(1).asStr(), "x");
    EXPECT_EQ(p->line, 3);
    EXPECT_EQ(p->col, 9);
}

// n bytes of lines of 1023 x and a line feed: plain text for every kind of text below.
std::string linesOfBytes(size_t n) {
    std::string text(n, 'x');
    for (size_t i = 1023; i < n; i += 1024)
        text[i] = '\n';
    return text;
}

struct OpenTextCase {
    const char* what;
    const char* open;
    const char* close;
    // After the bound: what would end the text if the drain read it as tokens or ignored the
    // rules of the text, which its skip must pass over.
    const char* trap;
};

const OpenTextCase kOpenTexts[] = {
    {"quoted string", "\"", "\"", "\\\" x"},
    {"raw string", "`", "`", "\" x"},
    {"block comment", "/*", "*/", "// */ x"},
};

// A parser reading the text rune by rune, or from a buffered source in plain runs.
Ref<Parser> parserOver(std::string text, bool buffered) {
    if (!buffered) return makeRef<Parser>(newTextReaderFromString(std::move(text)));
    return makeRef<Parser>(newBufioTextReader(newStringByteSource(std::move(text)), "t"));
}

// A quoted string, raw string or block comment gathered over lines has the bound of one line:
// its text one byte past it is the error naming what was open, given where the reading stopped,
// before the text's close; the drain then skips the rest of the text up to its close, by the
// text's own rules, and reading goes on after it.
TEST(TextTokens, ATextGatheredOverLinesPastTheBoundIsTheErrorNamingIt) {
    const std::string body = linesOfBytes(Parser::kMaxSourceLine + 1);
    for (const OpenTextCase& c : kOpenTexts) {
        // Only a block comment is taken from a buffer in plain runs.
        const bool block = std::string_view(c.open) == "/*";
        for (const bool buffered : {false, true}) {
            if (buffered && !block) continue;
            SCOPED_TRACE(std::string(c.what) + (buffered ? ", buffered" : ", rune by rune"));
            const std::string head = std::string("a ") + c.open + body + c.trap + "\n";
            const int32_t closeLine
                = static_cast<int32_t>(std::count(head.begin(), head.end(), '\n')) + 1;
            auto p = parserOver(head + c.close + " skipped\nnext\n", buffered);
            Token tok;
            ASSERT_EQ(p->nextToken(tok), nullptr);
            EXPECT_EQ(
                errText(p->nextToken(tok)), std::string(c.what) + " longer than 16777216 bytes");
            EXPECT_LT(p->line, closeLine);
            p->drainToEndOfLine();
            ASSERT_EQ(p->nextToken(tok), nullptr);
            ASSERT_TRUE(tok.value.isStr());
            EXPECT_EQ(tok.value.asStr(), "next");
            EXPECT_EQ(tok.line, closeLine + 1);
        }
    }
}

// A text of exactly the bound, markers aside, is still a token.
TEST(TextTokens, ATextOfTheBoundIsAToken) {
    const std::string body = linesOfBytes(Parser::kMaxSourceLine);
    for (const OpenTextCase& c : kOpenTexts) {
        SCOPED_TRACE(c.what);
        auto p = parserOver(c.open + body + c.close, false);
        Token tok;
        ASSERT_EQ(p->nextToken(tok), nullptr);
        const std::string_view text
            = tok.literal.empty() ? tok.value.asStr() : std::string_view(tok.literal);
        EXPECT_EQ(text.size(), body.size() + (tok.literal.empty() ? 0 : 4));
    }
}

} // namespace
} // namespace orvek
