// Tests of the compile-error text: the head, the shown line, the caret and when an error
// is located at all.
#include "frontend/fault_location.h"

#include "frontend/parser.h"
#include "frontend/tests/token_test_util.h"
#include "kernel/fault_report.h"
#include "text/stream_providers.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

// Pins down the text that turns a plain error into a located compile error. The pure helpers come
// first: head, line and caret from explicit values, then the cut of long lines and its rune
// counting. The later tests drive a parser, whose position supplies those values, and check which
// errors pass through unchanged.
TEST(FaultLocation, FormatFaultAt) {
    struct Case {
        std::string file;
        int32_t line;
        std::string lineText;
        int32_t column;
        std::string expected;
    };
    // One hundred runes, so the cut drops the first 20 and column 95 puts the caret at 95 - 20 =
    // 75, which is 74 spaces after the "... " mark.
    const std::string hundred = std::string(60, 'a') + std::string(40, 'b');
    // Column 0 means no position, so only the error's own text comes out. On an empty line column
    // 7 is reported as 1, while on "ab" the head keeps column 9 and only the caret is pulled back,
    // to just past the end.
    const Case kCases[] = {
        {"boot.ovk", 3, "foo bar", 5,
            "Error compiling file \"boot.ovk\"\nline 3; column 5 :\n> foo bar\n>     ^\nError: "
            "boom"},
        {"", 3, "foo bar", 5,
            "Error compiling; line 3; column 5 :\n> foo bar\n>     ^\nError: boom"},
        {"", 1, "\tx", 2, "Error compiling; line 1; column 2 :\n>  x\n>  ^\nError: boom"},
        {"", 1, "", 7, "Error compiling; line 1; column 1 :\n> \n> ^\nError: boom"},
        {"", 1, "ab", 9, "Error compiling; line 1; column 9 :\n> ab\n>   ^\nError: boom"},
        {"", 2, hundred, 95,
            "Error compiling; line 2; column 95 :\n> ... " + std::string(40, 'a')
                + std::string(40, 'b') + "\n> ... " + std::string(74, ' ') + "^\nError: boom"},
        {"a\"b", 1, "x", 1,
            "Error compiling file \"a\\\"b\"\nline 1; column 1 :\n> x\n> ^\nError: boom"},
        {"", 1, "x", 0, "boom"},
    };
    const Error err = makeError("boom");
    for (const Case& c : kCases) {
        EXPECT_EQ(formatFaultAt(c.file, c.line, c.lineText, c.column, err), c.expected)
            << c.lineText;
    }
    EXPECT_EQ(formatFaultAt("f", 1, "x", 1, nullptr), "");
}

TEST(FaultLocation, ElideLastLineForFault) {
    struct Case {
        std::string text;
        int32_t column;
        int32_t caret;
        bool cut;
        size_t shownRunes;
    };
    const std::string eighty(80, 'x');
    // 92 runes in 94 bytes: the cut must count runes, so column 92 becomes 92 - 12 = 80.
    const std::string wide = std::string(90, 'x') + "\u00e9\u00e9";
    // The caret is limited to one past the line's end, then moved left by the runes cut, and never
    // goes below 1. For 82 runes and column 200 that is 83 - 2 = 81; for 81 runes and column 1 it
    // is 0, raised to 1.
    const Case kCases[] = {
        {"", 5, 1, false, 0},
        {"abc", 0, 1, false, 3},
        {"abc", 2, 2, false, 3},
        {"abc", 10, 4, false, 3},
        {eighty, 80, 80, false, 80},
        {eighty + "y", 81, 80, true, 80},
        {eighty + "y", 1, 1, true, 80},
        {eighty + "yz", 200, 81, true, 80},
        {wide, 92, 80, true, 80},
    };
    for (const Case& c : kCases) {
        const ElidedLine e = elideLastLineForFault(c.text, c.column);
        EXPECT_EQ(e.caretColumn, c.caret) << c.text << " @" << c.column;
        EXPECT_EQ(e.cut, c.cut) << c.text;
        // Comparing with the raw tail works because no case holds a tab, which the shown line
        // replaces with a space.
        EXPECT_EQ(e.shown, lastNRunes(c.text, 80)) << c.text;
    }
    EXPECT_EQ(elideLastLineForFault("a\tb", 1).shown, "a b");
}

TEST(FaultLocation, LastNRunes) {
    EXPECT_EQ(lastNRunes("h\u00e9llo", 4), "\u00e9llo");
    EXPECT_EQ(lastNRunes("abc", 5), "abc");
    EXPECT_EQ(lastNRunes("abc", 0), "");
    EXPECT_EQ(lastNRunes("", 3), "");
    // A byte that is not valid UTF-8 counts as one rune and is kept as it is. The literal is split
    // because \xffc would be read as a single hex escape.
    EXPECT_EQ(lastNRunes("ab\xff"
                         "c",
                  2),
        "\xff"
        "c");
}

TEST(FaultLocation, WhenAnErrorIsLocated) {
    auto p = Parser::overString("x");
    Token tok;
    ASSERT_EQ(p->nextToken(tok), nullptr);
    const Error plain = makeError("boom");
    // No token handed out yet: the error passes with its own text.
    EXPECT_EQ(formatFault(plain, p.get()), "boom");
    EXPECT_EQ(locateFault(plain, p.get()), plain);
    EXPECT_EQ(formatFault(plain, nullptr), "boom");

    // A nonzero column is what makes the same error locatable from here on.
    p->col = 1;
    const std::string located = "Error compiling; line 1; column 1 :\n> x\n> ^\nError: boom";
    EXPECT_EQ(formatFault(plain, p.get()), located);
    const Error l = locateFault(plain, p.get());
    ASSERT_TRUE(isKind(l, ErrorKind::Located));
    EXPECT_EQ(l->text(), located);
    // Locating twice gives back the same error, so outer levels do not stack a second head on it.
    EXPECT_EQ(locateFault(l, p.get()), l);
    EXPECT_EQ(formatFault(l, p.get()), located);

    // Made as a plain error, yet treated as located because of how its text begins; the inner
    // file's position survives.
    const Error nested = makeError("Error compiling file \"inner.ovk\"\n...");
    EXPECT_EQ(locateFault(nested, p.get()), nested);
    EXPECT_EQ(formatFault(nested, p.get()), nested->text());
    EXPECT_TRUE(isAlreadyLocated(nested));
    EXPECT_FALSE(isAlreadyLocated(plain));
    EXPECT_FALSE(isAlreadyLocated(nullptr));

    // A run fault keeps its identity even though the parser has a valid position.
    const Error runFault = std::make_shared<RunFault>("Stack underflow: data");
    EXPECT_EQ(locateFault(runFault, p.get()), runFault);
    EXPECT_EQ(locateFault(nullptr, p.get()), nullptr);
    EXPECT_EQ(formatFault(nullptr, p.get()), "");
}

TEST(FaultLocation, AFailingWordInAFile) {
    Parser p(newTextReaderFromString("a\nb\nfoo 2bar baz"), "boot.ovk");
    Token tok;
    Error err;
    while (!(err = p.nextToken(tok)) && tok.type != TokenType::EndOfInput) { }
    // The shown line ends at the failing word, without "baz", and the caret marks where that word
    // starts, after the four characters of "foo ".
    EXPECT_EQ(formatFault(err, &p),
        "Error compiling file \"boot.ovk\"\nline 3; column 5 :\n> foo 2bar\n>     ^\nError: "
        "invalid int \"2bar\"");
    // The parser records the failure itself, once, already in located form.
    ASSERT_EQ(p.errors.size(), 1u);
    EXPECT_EQ(p.errors[0], formatFault(err, &p));
}

} // namespace
} // namespace orvek
