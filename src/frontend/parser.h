// The tokenizer: turns a stream of runes into tokens (a value and a TokenType bit set), one
// at a time, with line and column positions for error texts. Tokenizer errors are returned,
// never raised.
#pragma once

#include "kernel/dangerous_rune.h"
#include "kernel/error.h"
#include "kernel/number_literal.h"
#include "kernel/run_provider.h"
#include "kernel/spin_lock.h"
#include "kernel/stack.h"
#include "kernel/token_type.h"
#include "kernel/value.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvek {

class BufferedText;
class TextRead;

struct LinePos {
    int32_t line = 0;
    int32_t col = 0;
};

struct Token {
    TokenType type = TokenType::EndOfInput;
    std::string literal;
    Value value;
    int32_t line = 0;
    int32_t col = 0;
};

// The value of a compound token: the segments joined by single blanks and the stack
// selector of its prefix (-1 for none, 0 "d:" to 5 "o:").
class CompoundPath final : public Object {
public:
    CompoundPath(std::string p, int32_t sel)
        : path(std::move(p))
        , stackSelector(sel) { }
    std::string path;
    int32_t stackSelector;
    std::string hostTypeName() const override { return "compoundPathValue"; }
};

class Parser final : public Object, public TokenSource {
public:
    // The longest source line read: a longer one is the error "source line longer than ...",
    // so that input without line ends cannot grow the line's text and token for ever. A quoted
    // string, raw string or block comment gathered over many lines has the same bound, so that
    // one left open cannot either.
    static constexpr size_t kMaxSourceLine = size_t {16} << 20;

    // A parser over a text source (an object offering TextRead); no source means the input
    // is already at its end.
    explicit Parser(Ref<Object> src = nullptr, std::string fileName = {});
    // A parser over a string (the source label "string stream").
    static Ref<Parser> overString(std::string text);

    // The next token's value and type; sets the column for every token but comments, line
    // ends and the end of input.
    Error next(Value& value, TokenType& type);
    // Pushes the next token as its value and then its type; the end of input is a lone Int 0,
    // a line end is null under 0x2000. On error nothing is pushed.
    Error pushNext(ValueStack& ds);
    // Reads the next name for a defining word, skipping line ends and comments; faults.
    void pushNextAsIdentifier(ValueStack& ds);
    // Binds the parser to the text and collects every token; open is true when a raw string
    // or block comment is still open at the end.
    Error parseLine(std::string text, std::vector<Token>& tokens, bool& open);
    // One token with its literal and position, without moving the column (used by tests
    // and by parseLine).
    Error nextToken(Token& tok);

    bool inputEOF();
    std::string lastComment() const;
    std::string getClearLastComment();

    // Every run provider starts with the process's parser, pips' included, so two threads may
    // reach one parser: the reading of tokens and the position below belong to the thread that
    // holds the parser's use for that step. A thread that finds it held by another faults
    // naming the parser instead of waiting, since the holder may be waiting for input; a quiet
    // use is simply not held then, for the steps that report or put back a position. While the
    // process has one thread no use is taken.
    class Use {
    public:
        explicit Use(Parser& p, bool quiet = false);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        bool held() const noexcept { return held_; }

    private:
        Parser& p_;
        bool taken_ = false;
        bool held_ = true;
    };

    void bindString(std::string text);
    void drainToEndOfLine();
    void drainToStreamEOF() override;

    // Position of the last token handed out (or of the last tokenizer error).
    std::string file;
    int32_t line = 1;
    int32_t col = 0;
    std::string lineText;
    std::vector<std::string> errors;
    // Set on the plain prompt's parser alone: only there does a person read an error the
    // moment it is reported, so only there may a reported error let the run go on.
    bool interactive = false;

    std::string hostTypeName() const override { return "Parser"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    // The runes read ahead of the tokenizer. It never looks more than two runes ahead, so a ring
    // of four holds them: every rune of every source passes through here, and a general queue
    // cost more than the rest of the tokenizer.
    class RuneLookahead {
    public:
        static constexpr size_t kCapacity = 4;
        size_t size() const noexcept { return tail_ - head_; }
        bool empty() const noexcept { return head_ == tail_; }
        int32_t front() const noexcept { return runes_[head_ & kMask]; }
        int32_t operator[](size_t i) const noexcept { return runes_[(head_ + i) & kMask]; }
        void push_back(int32_t r) noexcept { runes_[tail_++ & kMask] = r; }
        void pop_front() noexcept { head_++; }
        void clear() noexcept { head_ = tail_ = 0; }

    private:
        static constexpr size_t kMask = kCapacity - 1;
        std::array<int32_t, kCapacity> runes_ {};
        size_t head_ = 0;
        size_t tail_ = 0;
    };

    // Pulls runes from the source until n are buffered or the stream has ended.
    bool ensureBuffered(size_t n) { return buf_.size() >= n || fillLookahead(n); }
    bool fillLookahead(size_t n);
    int32_t peekRune(size_t i = 0);
    int32_t advanceRune();
    Error takeSourceRune(int32_t& r);
    void skipHorizontalWhitespace();
    Error readWordUntilWhitespace(std::string& word);
    // What a plain run may hold: a word's printable characters; a block comment's, blanks and
    // line feeds, without '*' or '/'; or the rest of a comment line, blanks included.
    enum class PlainRun : uint8_t { Word, BlockComment, CommentLine };
    void takePlainRun(std::string& out, PlainRun kind);
    int32_t currentColumn() const;
    Error classifyWordToken(const std::string& word, Token& tok);
    Error readHashComment(Token& tok);
    Error readLineComment(Token& tok);
    Error startBlockComment(Token& tok, bool& closed);
    Error continueBlockComment(Token& tok, bool& closed);
    Error readQuotedString(Token& tok);
    Error startRawString(bool& closed);
    Error continueRawString(bool& closed);
    Error parseRuneToken(Token& tok);
    Error decodeEscape(int32_t& cp, uint8_t& byte, bool& isByte);
    Error readHexDigits(int count, uint32_t& value);
    bool nextIsBlank();
    Error dispatchToken(int32_t c, Token& tok, bool& done);
    Error scanToken(Token& tok);
    Error overlongLineError(Token& tok);
    enum class Interrupted { None, QuotedString, RawString, BlockComment, RestOfLine };
    Error abandonOverlongText(Interrupted what);
    Error endOfInputToken(Token& tok);
    void takePendingRaw(Token& tok);
    void closeOpenText();
    void skipRestOfInterruptedText();
    bool endsInterruptedText(Interrupted what, int32_t taken);
    Error readCommentLine(Token& tok, int markerLength, bool documents);
    Error copyLineCommentInBlock();
    void finishBlockComment(Token& tok);
    Error appendEscape(std::string& text);
    void setPositionBack(LinePos at);
    void setLastComment(std::string text);
    // The unguarded forms of the public reading steps, for use inside one.
    Error nextHeld(Value& value, TokenType& type);
    Error nextTokenHeld(Token& tok);
    void bindStringHeld(std::string text);

    Ref<Object> srcObj_;
    TextRead* src_ = nullptr;
    // The source's provider when it keeps its bytes in a buffer (see takePlainRun).
    BufferedText* buffered_ = nullptr;
    RuneLookahead buf_;
    bool streamEOF_ = false;
    // Set when lineText passes kMaxSourceLine: nothing more is read until the error is handed out.
    bool lineTooLong_ = false;
    bool inRaw_ = false;
    LinePos rawStart_;
    std::string rawBuf_;
    bool inBlock_ = false;
    LinePos blockStart_;
    std::string blockBuf_;
    bool hasPendingRaw_ = false;
    Token pendingRaw_;
    // The comment is read and taken by words that run on any thread, under its own lock.
    mutable SpinLock commentMu_;
    std::string lastComment_;
    SpinLock using_;
    // Characters in lineText, kept as it grows so that a column costs nothing to compute.
    int32_t lineRunes_ = 0;
    // Lines that an error position was set back over; added again at the next line end.
    int32_t lineDrift_ = 0;
    // The text a dangerous character or the bound stopped in the middle, which the drain skips.
    Interrupted interrupted_ = Interrupted::None;
};

// Pushes a token as pushNext does; a stack without room for all of it faults with its overflow
// and keeps what it held.
void pushToken(ValueStack& ds, Value value, TokenType type);
bool streamEOFOnStack(ValueStack& ds);
bool popStreamEOF(ValueStack& ds);

// Text of a token value in identifier messages: the String itself, "List(len=%d)", ...
std::string tokenLiteralString(const Value& v);

// Names.
Error classifyNameLiteral(std::string_view word, TokenType& type, Value& value);
Error validateIdentSpelling(std::string_view name, bool allowBackslash);
Error validatePlainIdentName(std::string_view name);
Error errDangerousSourceRune(int32_t cp);

// Compound path syntax.
struct PeeledSelector {
    std::string rest;
    int32_t selector = -1;
    bool peeled = false;
};
PeeledSelector peelEnabledCompoundStackSelector(std::string_view word);
bool hasCompoundPathPunct(std::string_view word);
Error classifyCompoundLiteral(
    std::string_view text, int32_t selector, TokenType& type, Value& value);
Error splitCompoundSegments(std::string_view text, std::vector<std::string>& segments);
Error validateCompoundNameSegment(std::string_view segment);
Error validateCompoundPathSegments(std::span<const std::string> segments);

// The process-wide parser over standard input that new run providers start with.
ObjectRef<Parser> defaultProcessParser();

} // namespace orvek
