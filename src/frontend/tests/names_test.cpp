// Tests of names: literal words, identifiers, the rule for defined names, dangerous
// characters and the Unicode classes the tokenizer relies on.
#include "frontend/parser.h"

#include "frontend/tests/token_test_util.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

using test::errText;

// Checks the rules that decide whether a word is a literal or an identifier, how an identifier may
// be spelt, and which code points count as dangerous, as space or as a decimal digit. Nearly all
// the work is table driven: each row gives an input and the expected outcome, and the row's input
// is streamed into the failure message. The name tests run from the loosest rule to the strictest,
// so the same spelling can pass in one table and fail in another. No state is shared between the
// tests.
TEST(Names, ClassifyNameLiteral) {
    // EndOfInput doubles as the failure mark in the table. No row expects a name to classify as
    // it, so the two meanings cannot collide.
    constexpr TokenType kFails = TokenType::EndOfInput;
    struct Case {
        const char* word;
        TokenType type; // kFails when it fails
        const char* error;
    };
    // The :: rows turn on what is left between separators: a:::b passes, while a::::b leaves an
    // empty segment and fails, as do a:: and ::a. A digit is refused only at the start, ASCII or
    // not: x followed by U+0663 passes, the reverse order fails. The lone byte 0xFF is not valid
    // UTF-8 and is reported as U+FFFD.
    const Case kCases[] = {
        {"null", TokenType::Null | TokenType::Literal, ""},
        {"true", TokenType::Bool | TokenType::Literal, ""},
        {"false", TokenType::Bool | TokenType::Literal, ""},
        {"Null", TokenType::Ident, ""},
        {"TRUE", TokenType::Ident, ""},
        {"nulls", TokenType::Ident, ""},
        {"dup", TokenType::Ident, ""},
        {"find?", TokenType::Ident, ""},
        {"Type#method", TokenType::Ident, ""},
        {"str::trim", TokenType::Ident, ""},
        {"var:", TokenType::Ident, ""},
        {"r>s", TokenType::Ident, ""},
        {">Int?", TokenType::Ident, ""},
        {"a:b", TokenType::Ident, ""},
        {"a\\b", TokenType::Ident, ""},
        {"caf\u00e9", TokenType::Ident, ""},
        {"x\u0663", TokenType::Ident, ""},
        {"a:::b", TokenType::Ident, ""},
        {"a::", kFails, "invalid :: segment in \"a::\""},
        {"::a", kFails, "invalid :: segment in \"::a\""},
        {"a::::b", kFails, "invalid :: segment in \"a::::b\""},
        {"a::2b", kFails, "invalid name in :: segment \"a::2b\""},
        {"a::b\\c", kFails, "invalid name in :: segment \"a::b\\\\c\""},
        {"don't", kFails, "invalid identifier character U+0027"},
        {"a`b", kFails, "invalid identifier character U+0060"},
        {"a\u00a0b", kFails, "invalid identifier character U+00A0"},
        {"a\u0085b", kFails, "invalid identifier character U+0085"},
        {"\u0663x", kFails, "identifier may not start with a digit"},
        {"a\xff", kFails, "invalid identifier character U+FFFD"},
    };
    for (const Case& c : kCases) {
        // The outputs are declared inside the loop, so a row cannot pass on a type or value left
        // behind by the row before it.
        TokenType type = TokenType::EndOfInput;
        Value v;
        const Error e = classifyNameLiteral(c.word, type, v);
        if (c.type == kFails) {
            EXPECT_EQ(errText(e), c.error) << c.word;
            continue;
        }
        ASSERT_EQ(e, nullptr) << c.word;
        EXPECT_EQ(type, c.type) << c.word;
        // Identifiers carry their own spelling as the value. The three literal words carry a real
        // value instead, which the checks after the loop cover.
        if (c.type == TokenType::Ident) {
            EXPECT_EQ(v.asStr(), c.word);
        }
    }
    TokenType type = TokenType::EndOfInput;
    Value v;
    ASSERT_EQ(classifyNameLiteral("false", type, v), nullptr);
    // Both halves are needed: the type flags are the same for true and false, so only the value
    // tells the two words apart.
    EXPECT_TRUE(v.isBool() && !v.asBool());
    ASSERT_EQ(classifyNameLiteral("true", type, v), nullptr);
    EXPECT_TRUE(v.asBool());
    ASSERT_EQ(classifyNameLiteral("null", type, v), nullptr);
    EXPECT_TRUE(v.isNull());
}

// These words are made of characters that the spelling rule refuses inside a name: a@ fails there
// with U+0040, yet @ on its own is an identifier here. Classification therefore has to accept
// operator words before it applies the spelling rule.
TEST(Names, OperatorWordsAreIdentifiers) {
    for (const char* word :
        {"()", "@", "!", "~", "^", "@()", "!()", "@{}", "!{}", "?{}", ">ts", "ts>"}) {
        TokenType type = TokenType::EndOfInput;
        Value v;
        ASSERT_EQ(classifyNameLiteral(word, type, v), nullptr) << word;
        EXPECT_EQ(type, TokenType::Ident) << word;
        EXPECT_EQ(v.asStr(), word);
    }
}

TEST(Names, ValidateIdentSpelling) {
    struct Case {
        const char* name;
        bool allowBackslash;
        const char* error;
    };
    // Allowing the backslash does not end the scan: the row with a backslash and U+0001 still
    // fails on the character after it. A combining accent (U+0301) is accepted within a name,
    // while the soft hyphen (U+00AD) is refused. The last row shows how much ASCII punctuation a
    // name may hold.
    const Case kCases[] = {
        {"", true, "empty identifier"},
        {"9a", true, "identifier may not start with a digit"},
        {"a\\b", false, "identifier may not contain \\"},
        {"a\\b", true, ""},
        {"a\\\x01", true, "invalid identifier character U+0001"},
        {"a b", true, "invalid identifier character U+0020"},
        {"a!", true, "invalid identifier character U+0021"},
        {"a.b", true, "invalid identifier character U+002E"},
        {"a@", true, "invalid identifier character U+0040"},
        {"a^", true, "invalid identifier character U+005E"},
        {"a~", true, "invalid identifier character U+007E"},
        {"a\"", true, "invalid identifier character U+0022"},
        {"a\u0301", true, ""},
        {"\u00ad", true, "invalid identifier character U+00AD"},
        {"+-*/<>=?#$%&|[]{}(),;:", true, ""},
    };
    for (const Case& c : kCases) {
        // errText gives "<no error>" for a null error, so the empty string that marks a passing
        // row has to be mapped to that text before comparing.
        EXPECT_EQ(errText(validateIdentSpelling(c.name, c.allowBackslash)),
            *c.error ? c.error : "<no error>")
            << c.name;
    }
}

// This is the stricter rule, for a plain name. Words that classify without error can still be
// refused: numbers, true and null, the operator @, and names with a dot or a single colon. The
// double colon in str::trim remains allowed.
TEST(Names, ValidatePlainIdentName) {
    struct Case {
        const char* name;
        const char* error;
    };
    const Case kCases[] = {
        {"myWord", ""},
        {"str::trim", ""},
        {"42", "validatePlainIdent: expected simple identifier, got number \"42\""},
        {"-1", "validatePlainIdent: expected simple identifier, got number \"-1\""},
        {"true", "validatePlainIdent: expected simple identifier, got \"true\""},
        {"null", "validatePlainIdent: expected simple identifier, got \"null\""},
        {"a.b", "validatePlainIdent: expected simple identifier, got \"a.b\""},
        {"x:y", "validatePlainIdent: expected simple identifier, got \"x:y\""},
        {"@", "validatePlainIdent: invalid identifier character U+0040"},
        {"ts>", ""},
        {"a\\b", "validatePlainIdent: identifier may not contain \\"},
        {"a::", "validatePlainIdent: invalid :: segment in \"a::\""},
        {"", "validatePlainIdent: empty identifier"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(errText(validatePlainIdentName(c.name)), *c.error ? c.error : "<no error>")
            << c.name;
    }
    // The message seen by the caller has a prefix, so the underlying error is checked through
    // cause(), where it must still stand without that prefix.
    const Error e = validatePlainIdentName("don't");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(errText(e->cause()), "invalid identifier character U+0027");
}

TEST(Names, DangerousRunes) {
    struct Case {
        int32_t cp;
        bool dangerous;
    };
    // The rows sit on the edges of the ranges, where an off-by-one would show: 0x2064 and 0x2066
    // are dangerous but 0x2065 between them is not, and 0xE01EF is the last of its range. Tab,
    // line feed and carriage return are the exceptions among the control characters tested. A
    // negative value counts as dangerous.
    const Case kCases[] = {{9, false}, {10, false}, {13, false}, {32, false}, {0, true}, {8, true},
        {11, true}, {12, true}, {14, true}, {27, true}, {31, true}, {127, true}, {0x80, false},
        {0x85, false}, {0x9F, false}, {0xAD, true}, {0x61C, true}, {0x200A, false}, {0x200B, true},
        {0x200F, true}, {0x2010, false}, {0x202A, true}, {0x202E, true}, {0x2060, true},
        {0x2064, true}, {0x2065, false}, {0x2066, true}, {0x2069, true}, {0x3164, true},
        {0xFE00, true}, {0xFE0F, true}, {0xFEFF, true}, {0xFFA0, true}, {0xE0000, false},
        {0xE0001, true}, {0xE007F, true}, {0xE0100, true}, {0xE01EF, true}, {0xE01F0, false},
        {-1, true}, {'a', false}};
    for (const Case& c : kCases)
        EXPECT_EQ(isDangerousRune(c.cp), c.dangerous) << c.cp;
    EXPECT_EQ(errText(errDangerousSourceRune(0xE0001)),
        "dangerous character U+E0001 not allowed in source; include it in a quoted string or rune "
        "literal using \\x, \\u, or \\U escapes");
}

TEST(Names, UnicodeClasses) {
    for (int32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
             0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
        EXPECT_TRUE(isUnicodeSpace(cp)) << cp;
    }
    // U+200B, U+FEFF and U+2060 look like blanks but are not spaces. They must not separate words
    // silently; the table of dangerous characters refuses them instead.
    for (int32_t cp : {0x00, 0x1F, 0x61, 0x200B, 0x180E, 0xFEFF, 0x2060})
        EXPECT_FALSE(isUnicodeSpace(cp)) << cp;
    for (int32_t cp : {0x30, 0x39, 0x0663, 0x0966, 0xFF10, 0x1D7CE})
        EXPECT_TRUE(isUnicodeDecimalDigit(cp)) << cp;
    // 0x2F and 0x3A are the neighbours of the ASCII digits. Superscript two and the Roman numeral
    // U+2167 are numeric without being decimal digits, and the last two values lie outside Unicode
    // on either side.
    for (int32_t cp : {0x61, 0x2F, 0x3A, 0xB2, 0x2167, -1, 0x110000})
        EXPECT_FALSE(isUnicodeDecimalDigit(cp)) << cp;
}

} // namespace
} // namespace orvek
