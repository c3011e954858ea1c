// Tests of the token stream: positions, line ends, the token stack protocol, defining-word
// names, draining after errors and binding.
#include "frontend/parser.h"

#include "frontend/tests/token_test_util.h"
#include "text/stream_providers.h"
#include "text/text_stream.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

using test::errText;
using test::lexAll;

// Drives the parser as a token stream over strings and small custom sources. Tokens are taken one
// at a time, as values on a stack or as Token records, and the tests check type, value and
// position along the way. Ordinary syntax errors come back as an Error, while a failing source or
// a full stack throws a Fault; after an error, a drain moves the parser to a point where reading
// can go on. Each test builds its own parser, since position, errors and the last comment live in
// it.
const std::string kZeroWidthSpace = "\u200B";

// The end of input is pushed as a single Int zero with no value below it, unlike other tokens,
// which take two slots. popStreamEOF removes that zero and reports true; on an empty stack it
// reports false and does not fault.
TEST(ParserStream, EmptyInputIsALoneIntZero) {
    auto p = Parser::overString("");
    ValueStack ds("data", 8);
    EXPECT_FALSE(streamEOFOnStack(ds));
    ASSERT_EQ(p->pushNext(ds), nullptr);
    ASSERT_EQ(ds.len(), 1);
    EXPECT_TRUE(p->inputEOF());
    EXPECT_TRUE(popStreamEOF(ds));
    EXPECT_TRUE(ds.empty());
    EXPECT_FALSE(popStreamEOF(ds));
}

TEST(ParserStream, PositionsAndTheColumnOfHandedOutTokens) {
    auto p = Parser::overString("a b\n");
    struct Step {
        TokenType type;
        int32_t colAfter;
    };
    // The parser's column stays at the last word that was handed out: b is at 3, and neither the
    // newline nor the end of input moves it. The newline token itself records its real column, 4,
    // as the second half of the test shows.
    const Step kSteps[] = {{TokenType::Ident, 1}, {TokenType::Ident, 3}, {TokenType::Newline, 3},
        {TokenType::EndOfInput, 3}};
    for (const Step& s : kSteps) {
        Value v;
        // Starting from a value that is no expected type makes sure that next() really writes
        // EndOfInput in the last step.
        auto type = static_cast<TokenType>(-1);
        ASSERT_EQ(p->next(v, type), nullptr);
        EXPECT_EQ(type, s.type);
        EXPECT_EQ(p->col, s.colAfter);
    }
    std::vector<Token> toks = lexAll("a b\n").tokens;
    ASSERT_EQ(toks.size(), 3u);
    EXPECT_EQ(toks[1].col, 3);
    EXPECT_EQ(toks[2].type, TokenType::Newline);
    EXPECT_EQ(toks[2].line, 1);
    EXPECT_EQ(toks[2].col, 4);
}

TEST(ParserStream, LineEndsAndColumns) {
    struct Case {
        const char* input;
        int32_t line, col; // of the word b
        int newlines;
    };
    // CR, LF and CR LF each end one line, so two CRs end two. Columns count characters and not
    // bytes: two accented letters and a space put b at column 4, and a tab is one column wide. The
    // ideographic space U+3000 separates words like a blank.
    const Case kCases[] = {
        {"a\r\nb", 2, 1, 1},
        {"a\rb", 2, 1, 1},
        {"a\n\nb", 3, 1, 2},
        {"a\r\rb", 3, 1, 2},
        {"\tb", 1, 2, 0},
        {"\u00e9\u00e9 b", 1, 4, 0},
        {"a\u3000b b", 1, 5, 0},
    };
    for (const Case& c : kCases) {
        const test::Lexed l = lexAll(c.input);
        ASSERT_EQ(l.err, nullptr) << c.input;
        int newlines = 0;
        for (const Token& t : l.tokens)
            newlines += t.type == TokenType::Newline;
        EXPECT_EQ(newlines, c.newlines) << c.input;
        // Each input ends in the word b, so the last token is the one to check, even where an
        // earlier word is also b.
        const Token& b = l.tokens.back();
        EXPECT_EQ(b.value.asStr(), "b") << c.input;
        EXPECT_EQ(b.line, c.line) << c.input;
        EXPECT_EQ(b.col, c.col) << c.input;
    }
}

// The value goes below and the type on top, and at(0) is the top of the stack. The order matters
// for the end test: the literal 0 has the value Int zero, just like the end mark, but its nonzero
// type lies above it, so it is not taken for the end.
TEST(ParserStream, PushNextKeepsTheTypeOnTop) {
    auto p = Parser::overString("\n0");
    ValueStack ds("data", 8);
    ASSERT_EQ(p->pushNext(ds), nullptr);
    EXPECT_EQ(ds.at(0).asInt(), 8192);
    EXPECT_TRUE(ds.at(1).isNull());
    ASSERT_EQ(p->pushNext(ds), nullptr);
    EXPECT_EQ(ds.at(0).asInt(), bitsOf(TokenType::Int | TokenType::Literal));
    EXPECT_TRUE(ds.at(1).isInt());
    EXPECT_EQ(ds.at(1).asInt(), 0);
    EXPECT_FALSE(streamEOFOnStack(ds));
    EXPECT_EQ(ds.len(), 4);
}

TEST(ParserStream, PushNextPushesNothingOnError) {
    auto p = Parser::overString("2dup");
    ValueStack ds("data", 8);
    EXPECT_EQ(errText(p->pushNext(ds)), "invalid int \"2dup\"");
    EXPECT_TRUE(ds.empty());
}

// An ordinary token needs two slots and this stack has one. The fault has to come before the first
// push, or a value without its type would be left behind.
TEST(ParserStream, PushNextRefusesToHalfPushAToken) {
    auto p = Parser::overString("word");
    ValueStack ds("data", 1);
    EXPECT_THROW(p->pushNext(ds), Fault);
    EXPECT_TRUE(ds.empty());
}

TEST(ParserStream, PushNextAsIdentifier) {
    struct Case {
        const char* input;
        const char* pushed; // empty when it faults
        const char* fault;
    };
    // Comments and line ends before the name are skipped, and only the name is pushed, without a
    // type. A backslash name counts as simple, but names joined by a dot or colon do not. Numbers,
    // strings and null are refused with their type number in the message.
    const Case kCases[] = {
        {"// doc\n\n\n  name rest", "name", ""},
        {"/* c */ a\\b", "a\\b", ""},
        {"a.b", "",
            "PushNextAsIdentifier: expected simple identifier, got compound identifier \"a.b\""},
        {"t:x", "",
            "PushNextAsIdentifier: expected simple identifier, got compound identifier \"t:x\""},
        {"42", "", "PushNextAsIdentifier: expected simple identifier, got token type 516 (\"42\")"},
        {"\"s t\"", "",
            "PushNextAsIdentifier: expected simple identifier, got token type 576 (\"s t\")"},
        {"null", "",
            "PushNextAsIdentifier: expected simple identifier, got token type 2560 (\"\")"},
        {"\n// only a comment\n", "", "PushNextAsIdentifier: unexpected end of input"},
        {"2dup", "", "PushNextAsIdentifier: invalid int \"2dup\""},
    };
    for (const Case& c : kCases) {
        auto p = Parser::overString(c.input);
        ValueStack ds("data", 8);
        try {
            p->pushNextAsIdentifier(ds);
            ASSERT_EQ(ds.len(), 1) << c.input;
            EXPECT_EQ(ds.at(0).asStr(), c.pushed) << c.input;
            // Reached only when the call returned normally, so this fails a row that expected a
            // fault. A row that expected success and threw fails in the handler instead, because
            // its fault text is empty.
            EXPECT_EQ(std::string(c.fault), "") << c.input;
        } catch (const Fault& f) {
            EXPECT_EQ(f.message(), c.fault) << c.input;
            EXPECT_TRUE(ds.empty()) << c.input;
        }
    }
}

// The tokenizer returns its errors, but this call throws. The original error must survive as the
// cause of the fault's error, so that its own text can still be reached.
TEST(ParserStream, PushNextAsIdentifierKeepsTheTokenizerErrorAsCause) {
    auto p = Parser::overString("'ab'");
    ValueStack ds("data", 8);
    try {
        p->pushNextAsIdentifier(ds);
        FAIL() << "no fault";
    } catch (const Fault& f) {
        ASSERT_NE(f.error(), nullptr);
        EXPECT_EQ(errText(f.error()->cause()), "multi-rune or unclosed rune literal at line 1");
    }
}

TEST(ParserStream, CommentsAndLineEndsLeaveTheColumn) {
    auto p = Parser::overString("ab /* x */ // y\n");
    Value v;
    TokenType type = TokenType::EndOfInput;
    ASSERT_EQ(p->next(v, type), nullptr);
    // The three calls yield the block comment, the line comment and the newline. Comments are
    // handed out as tokens of their own, yet the parser's column stays on ab.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(p->next(v, type), nullptr);
        EXPECT_EQ(p->col, 1);
    }
    EXPECT_EQ(type, TokenType::Newline);
}

// Once a word has begun, the name reader keeps it up to the next space. The slashes in a//b thus
// start no comment, and the quote in a"b opens no string but is refused as a character of a name.
TEST(ParserStream, OnlyTheFirstCharacterSelectsTheReader) {
    constexpr TokenType kFails = TokenType::EndOfInput;
    struct Case {
        const char* input;
        TokenType type; // kFails when it fails
        const char* text; // the identifier, or the error
    };
    const Case kCases[] = {
        {"a//b", TokenType::Ident, "a//b"},
        {"x/*y", TokenType::Ident, "x/*y"},
        {" #", TokenType::Ident, "#"},
        {"a#b", TokenType::Ident, "a#b"},
        {"a\"b", kFails, "invalid identifier character U+0022"},
        {"a`b", kFails, "invalid identifier character U+0060"},
        {"*/", kFails, "stray */"},
    };
    for (const Case& c : kCases) {
        const test::Lexed l = lexAll(c.input);
        if (c.type == kFails) {
            EXPECT_EQ(errText(l.err), c.text) << c.input;
            continue;
        }
        ASSERT_EQ(l.err, nullptr) << c.input;
        ASSERT_EQ(l.tokens.size(), 1u) << c.input;
        EXPECT_EQ(l.tokens[0].type, c.type) << c.input;
        EXPECT_EQ(l.tokens[0].value.asStr(), c.text) << c.input;
        EXPECT_EQ(l.tokens[0].literal, c.text) << c.input;
    }
}

TEST(ParserStream, ADangerousCharacterStaysUnconsumed) {
    auto p = Parser::overString("ab " + kZeroWidthSpace + "cd");
    Token tok;
    ASSERT_EQ(p->nextToken(tok), nullptr);
    // The second call must fail in the same way at the same column. Since the character is not
    // consumed, calling again never gets past it; a caller has to drain to move on.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(errText(p->nextToken(tok)),
            "dangerous character U+200B not allowed in source; include it in a quoted string or "
            "rune "
            "literal using \\x, \\u, or \\U escapes");
        EXPECT_EQ(p->col, 4);
    }
}

// The tokenizer takes plain ASCII from a buffered source in runs and everything else rune by
// rune; a source without a buffer goes rune by rune throughout. Both must give the same tokens,
// positions, line text, documentation comment and errors, whatever the runes around a run.
TEST(ParserStream, ABufferedSourceTokenizesAsTheRunePathDoes) {
    // The inputs put the breaks of a plain ASCII run in awkward places: next to accented letters,
    // a dangerous character, a lone star or slash inside a block comment, a CR before LF, and
    // empty comments.
    const std::string kInputs[] = {
        "alpha beta\n    gamma // a comment line\n// another\tone\nlast",
        "word\u00e9rest x \u00e9first",
        "ab" + kZeroWidthSpace + "cd next",
        "// a comment " + kZeroWidthSpace + " with a dangerous rune\nnext",
        "// \u00e9 then plain text\nx",
        "x // ends in a carriage return\r\ny",
        "/* block\n comment * / // hidden */\n still */ y // tail",
        "a\r\nb // c\r\nd",
        "\"a str ing\" 'x' `raw text` end",
        "x//y z",
        "#! a hash comment\n1 2",
        "//\n//   \nz",
    };
    for (const std::string& input : kInputs) {
        auto runes = makeRef<Parser>(newTextReaderFromString(input), "t.ovk");
        auto buffered
            = makeRef<Parser>(newBufioTextReader(newStringByteSource(input), "t.ovk"), "t.ovk");
        // Both parsers advance in step, and their states are compared after each token, so a
        // mismatch is reported at the first token where they part.
        for (int i = 0;; i++) {
            Token a;
            Token b;
            const Error ea = runes->nextToken(a);
            const Error eb = buffered->nextToken(b);
            const std::string where = input + " token " + std::to_string(i);
            ASSERT_EQ(errText(eb), errText(ea)) << where;
            EXPECT_EQ(b.type, a.type) << where;
            EXPECT_EQ(b.literal, a.literal) << where;
            EXPECT_EQ(b.line, a.line) << where;
            EXPECT_EQ(b.col, a.col) << where;
            // The parser's own position and line text are compared as well as the token's, because
            // error reports are built from them.
            EXPECT_EQ(buffered->line, runes->line) << where;
            EXPECT_EQ(buffered->col, runes->col) << where;
            EXPECT_EQ(buffered->lineText, runes->lineText) << where;
            EXPECT_EQ(buffered->lastComment(), runes->lastComment()) << where;
            // The loop ends only after the comparisons, so the state left by an error or by the
            // end of input is checked too.
            if (ea || a.type == TokenType::EndOfInput) break;
        }
    }
}

TEST(ParserStream, DrainToEndOfLineAlwaysMovesOn) {
    struct Case {
        const char* input;
        const char* after; // the first identifier after the drain, or "" for the end of input
    };
    // The drain must get past whatever stopped the tokenizer, including a second dangerous
    // character on the same line, and end behind the line break. If a raw string, a comment or a
    // string is never closed, there is no such resting place and the drain uses up the whole
    // input.
    const Case kCases[] = {
        {"2dup x y\nnext", "next"},
        {"a \u200B b \u200B\nnext", "next"},
        {"// note \u200B more\nnext", "next"},
        {"/* open \u200B */ x\nnext", "next"},
        {"`raw \u200B` x\nnext", "next"},
        {"'\u200B' x\nnext", "next"},
        {"*/ x\nnext", "next"},
        {"\"bad \\q\" x\nnext", "next"},
        {"x `never closed\nnext", ""},
        {"x /* never closed\nnext", ""},
        {"x \"never closed\nnext", ""},
    };
    for (const Case& c : kCases) {
        auto p = Parser::overString(c.input);
        Token tok;
        // A null Error converts to false, so the loop runs on until the first error or the end of
        // input, leaving the parser at the point where a caller would start to drain.
        while (!p->nextToken(tok) && tok.type != TokenType::EndOfInput) { }
        p->drainToEndOfLine();
        ASSERT_EQ(p->nextToken(tok), nullptr) << c.input;
        EXPECT_EQ(tok.type, *c.after ? TokenType::Ident : TokenType::EndOfInput) << c.input;
        if (*c.after) {
            EXPECT_EQ(tok.value.asStr(), c.after) << c.input;
        }
    }
}

// Reaching the end inside a raw string does not turn into a normal end of input on the next call.
// The error repeats until the drain clears it, and only then does the end token come.
TEST(ParserStream, UnclosedTextFailsOnEveryCallUntilDrained) {
    auto p = Parser::overString("`abc");
    Token tok;
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(errText(p->nextToken(tok)), "unclosed raw string");
    p->drainToEndOfLine();
    ASSERT_EQ(p->nextToken(tok), nullptr);
    EXPECT_EQ(tok.type, TokenType::EndOfInput);
}

TEST(ParserStream, DrainToStreamEOF) {
    auto p = Parser::overString("a b\nc d\n");
    Token tok;
    ASSERT_EQ(p->nextToken(tok), nullptr);
    p->drainToStreamEOF();
    EXPECT_TRUE(p->inputEOF());
    ASSERT_EQ(p->nextToken(tok), nullptr);
    EXPECT_EQ(tok.type, TokenType::EndOfInput);
    // The drain discards text without counting its lines: the input has two line breaks, but the
    // line stays at that of the last token read.
    EXPECT_EQ(p->line, 1);
}

// The byte 0xFF makes the string source throw while the drain is reading. The drain swallows that
// fault and leaves the parser at its end, so the next call yields the end token without touching
// the bad byte again.
TEST(ParserStream, DrainToStreamEOFSurvivesASourceThatFaults) {
    auto p = Parser::overString("a \xff b");
    Token tok;
    ASSERT_EQ(p->nextToken(tok), nullptr);
    EXPECT_NO_THROW(p->drainToStreamEOF());
    ASSERT_EQ(p->nextToken(tok), nullptr);
    EXPECT_EQ(tok.type, TokenType::EndOfInput);
}

// A fault of the source is neither caught nor turned into a returned Error by nextToken. The
// offset counts bytes from 0, so the bad byte after ab is at 2.
TEST(ParserStream, SourceFaultsPassThrough) {
    auto p = Parser::overString("ab\xff");
    Token tok;
    try {
        p->nextToken(tok);
        FAIL() << "no fault";
    } catch (const Fault& f) {
        EXPECT_EQ(f.message(), "string stream: invalid UTF-8 at offset 2");
    }
}

// A source that hands out its text and then fails, as an interactive input that has not
// received more would block.
class InteractiveSource final : public Object, public TextRead {
public:
    explicit InteractiveSource(std::string text)
        : text_(std::move(text)) { }
    RuneResult getNextRune() override {
        // Where a string source would report its end, this one throws, so a single read too many
        // is visible to the test.
        if (pos_ >= text_.size()) raise("read past the typed text");
        // Each byte is handed out as one rune, so the text must be ASCII. The cast keeps a byte
        // from becoming negative where char is signed.
        return {static_cast<unsigned char>(text_[pos_++]), false};
    }
    TextRead* asTextRead() override { return this; }
    std::string hostTypeName() const override { return "InteractiveSource"; }

private:
    std::string text_;
    size_t pos_ = 0;
};

// Every line gives exactly two tokens, the item and its newline. If finishing either of them
// needed a look at the character after the newline, that call would throw; an interactive user
// would have to type another line before the first one ran.
TEST(ParserStream, ATypedLineCompletesWithoutReadingAhead) {
    for (const char* line : {"foo\n", "// c\n", "\"s\"\n", "'x'\n", "12\n", "/* c */\n"}) {
        Parser p(makeRef<InteractiveSource>(line));
        Value v;
        TokenType type = TokenType::EndOfInput;
        ASSERT_EQ(p.next(v, type), nullptr) << line;
        ASSERT_EQ(p.next(v, type), nullptr) << line;
        EXPECT_EQ(type, TokenType::Newline) << line;
        // The third call does need more text, and its fault proves that the source would have
        // caught an earlier read too far.
        EXPECT_THROW(p.next(v, type), Fault) << line;
    }
}

TEST(ParserStream, ParseLine) {
    struct Case {
        const char* input;
        size_t tokens;
        bool open;
        const char* error;
    };
    // The tokens before a failure are kept: in each failing row that is just a. The open flag
    // separates text that more input could complete, such as an unclosed comment or raw string,
    // from a plain error like 2dup. The first row has four tokens, as the comment and the line end
    // count.
    const Case kCases[] = {
        {"a // c\nb", 4, false, ""},
        {"a /* c", 1, true, "unclosed block comment"},
        {"a `c\nd", 1, true, "unclosed raw string"},
        {"a 2dup b", 1, false, "invalid int \"2dup\""},
    };
    for (const Case& c : kCases) {
        const test::Lexed l = lexAll(c.input);
        EXPECT_EQ(l.tokens.size(), c.tokens) << c.input;
        EXPECT_EQ(l.open, c.open) << c.input;
        if (*c.error) {
            EXPECT_EQ(errText(l.err), c.error) << c.input;
        }
    }
    const test::Lexed ok = lexAll("a b");
    // After a successful run the column is back at 0, while after a failed word it stays at that
    // word, as the next test shows.
    EXPECT_EQ(ok.parser->col, 0);
}

TEST(ParserStream, FailedWordsAreListedWithTheirPosition) {
    const test::Lexed l = lexAll("a 2dup");
    ASSERT_EQ(l.parser->errors.size(), 1u);
    // The caret line has the same two-character lead as the quoted line, so column 3 puts the
    // caret two places further on, under the 2 of 2dup.
    EXPECT_EQ(l.parser->errors[0],
        "Error compiling; line 1; column 3 :\n> a 2dup\n>   ^\nError: invalid int \"2dup\"");
    EXPECT_EQ(l.parser->col, 3);
}

// The first source leaves something of everything behind: a documentation comment, a listed error,
// a position and unread text with an open raw string. Binding must clear all of it, or the new
// text would be read with stale state.
TEST(ParserStream, BindStringStartsAfresh) {
    auto p = Parser::overString("// doc\nx 2dup `open");
    Token tok;
    // The loop stops at the error on 2dup, so the open raw string is still unread when the new
    // text is bound.
    while (!p->nextToken(tok) && tok.type != TokenType::EndOfInput) { }
    p->file = "old.ovk";
    p->bindString("y");
    EXPECT_TRUE(p->errors.empty());
    EXPECT_EQ(p->lastComment(), "");
    EXPECT_EQ(p->file, "");
    EXPECT_EQ(p->line, 1);
    EXPECT_EQ(p->col, 0);
    ASSERT_EQ(p->nextToken(tok), nullptr);
    EXPECT_EQ(tok.value.asStr(), "y");
    EXPECT_EQ(tok.col, 1);
    ASSERT_EQ(p->nextToken(tok), nullptr);
    EXPECT_EQ(tok.type, TokenType::EndOfInput);
}

// A parser built without a source is usable: it gives the end token at once instead of faulting.
TEST(ParserStream, AParserWithoutSourceIsAtItsEnd) {
    Parser p;
    EXPECT_TRUE(p.inputEOF());
    Token tok;
    ASSERT_EQ(p.nextToken(tok), nullptr);
    EXPECT_EQ(tok.type, TokenType::EndOfInput);
}

// A minimal host object that supplies just a type name and a length, the two parts from which the
// text List(len=3) is formed.
class CountedList final : public Object {
public:
    int32_t anyListLength() const override { return 3; }
    std::string hostTypeName() const override { return "List"; }
};

TEST(ParserStream, TokenLiteralString) {
    EXPECT_EQ(tokenLiteralString(Value()), "");
    EXPECT_EQ(tokenLiteralString(Value::ofStr("word")), "word");
    EXPECT_EQ(tokenLiteralString(Value::ofInt(-7)), "-7");
    EXPECT_EQ(tokenLiteralString(Value::of(makeRef<CountedList>())), "List(len=3)");
    // The path is written with spaces here, but its text comes out without them. The second path,
    // built with 2 instead of -1, gets x: in front.
    EXPECT_EQ(
        tokenLiteralString(Value::of(makeRef<CompoundPath>("List . new ^", -1))), "List.new^");
    EXPECT_EQ(tokenLiteralString(Value::of(makeRef<CompoundPath>("@()", 2))), "x:@()");
}

} // namespace
} // namespace orvek
