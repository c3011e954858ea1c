// The tokenizer's token stream: rune reading with line and column counting, the dispatch
// from a token's first character to its reader, and the operations that hand tokens out.
#include "frontend/parser.h"

#include "frontend/fault_location.h"
#include "frontend/parser_detail.h"
#include "kernel/builtin_catalog.h"
#include "kernel/thread_sharing.h"
#include "text/buffered_io.h"
#include "text/stream_providers.h"
#include "text/text_stream.h"

namespace orvek {

ObjectRef<Parser> defaultProcessParser() {
    static Parser* p = [] {
        auto* parser = new Parser(newStdinTextReader());
        parser->makeImmortal();
        return parser;
    }();
    return Ref<Parser>(p);
}

Type* Parser::orvekType() const {
    return builtinType(BuiltinType::Parser);
}

namespace {

BufferedText* bufferedTextOf(Object* source) {
    auto* reader = dynamic_cast<TextReader*>(source);
    return reader ? dynamic_cast<BufferedText*>(reader->provider()) : nullptr;
}

Error longerThanBound(std::string_view what) {
    return makeError(
        std::string(what) + " longer than " + std::to_string(Parser::kMaxSourceLine) + " bytes");
}

} // namespace

Parser::Parser(Ref<Object> src, std::string fileName)
    : file(std::move(fileName))
    , srcObj_(std::move(src)) {
    src_ = srcObj_ ? srcObj_->asTextRead() : nullptr;
    buffered_ = bufferedTextOf(srcObj_.get());
    streamEOF_ = src_ == nullptr;
}

Ref<Parser> Parser::overString(std::string text) {
    return makeRef<Parser>(newTextReaderFromString(std::move(text)));
}

// ---- Runes, lines and columns ----

bool Parser::fillLookahead(size_t n) {
    if (n > RuneLookahead::kCapacity) raisef("parser: look-ahead of %d runes", n);
    while (buf_.size() < n && !streamEOF_ && !lineTooLong_) {
        if (!src_) {
            streamEOF_ = true;
            break;
        }
        const RuneResult r = src_->getNextRune();
        if (r.eof) {
            streamEOF_ = true;
        } else {
            buf_.push_back(r.rune);
        }
    }
    return buf_.size() >= n;
}

int32_t Parser::peekRune(size_t i) {
    return ensureBuffered(i + 1) ? buf_[i] : 0;
}

int32_t Parser::advanceRune() {
    if (!ensureBuffered(1)) return 0;
    const int32_t r = buf_.front();
    buf_.pop_front();
    if (r != '\n' && r != '\r') {
        appendRune(lineText, r);
        lineRunes_++;
        if (lineText.size() > kMaxSourceLine) lineTooLong_ = true;
        return r;
    }
    // A line that an error set back (see readQuotedString) is counted again here, so the
    // lines after it keep their true numbers.
    line += 1 + std::exchange(lineDrift_, 0);
    lineText.clear();
    lineRunes_ = 0;
    if (r == '\r' && ensureBuffered(1) && buf_.front() == '\n') buf_.pop_front();
    return r;
}

int32_t Parser::currentColumn() const {
    return lineRunes_ + 1;
}

Error Parser::takeSourceRune(int32_t& r) {
    if (!ensureBuffered(1)) return makeError("unexpected end of input");
    if (mayBeDangerous(buf_.front()) && isDangerousRune(buf_.front())) {
        col = currentColumn();
        return errDangerousSourceRune(buf_.front());
    }
    r = advanceRune();
    return nullptr;
}

bool Parser::nextIsBlank() {
    const int32_t c = peekRune();
    return c != '\r' && c != '\n' && isUnicodeSpace(c) && !isDangerousRune(c);
}

void Parser::skipHorizontalWhitespace() {
    while (nextIsBlank())
        advanceRune();
}

// Takes the plain ASCII text at the head of the source's buffer into out in one step, with the
// line count and the line's text kept as advanceRune keeps them: printable characters and what
// the kind of run allows besides (see PlainRun). Anything else, and any rune already looked
// ahead at, is left to the rune-by-rune path, which alone needs to test for dangerous runes.
void Parser::takePlainRun(std::string& out, PlainRun kind) {
    if (!buf_.empty() || !buffered_ || lineTooLong_) return;
    const std::string_view bytes = buffered_->bufferedBytes();
    const bool inBlock = kind == PlainRun::BlockComment;
    const bool blanks = kind != PlainRun::Word;
    size_t n = 0;
    size_t lineStart = 0;
    bool newLine = false;
    for (; n < bytes.size(); n++) {
        const auto b = static_cast<unsigned char>(bytes[n]);
        if (b > ' ' && b < 0x7F) {
            if (inBlock && (b == '*' || b == '/')) break;
            continue;
        }
        if (!blanks) break;
        if (b == ' ' || b == '\t') continue;
        if (b != '\n' || !inBlock) break;
        line += 1 + std::exchange(lineDrift_, 0);
        newLine = true;
        lineStart = n + 1;
    }
    if (n == 0) return;
    out.append(bytes.substr(0, n));
    if (newLine) {
        lineText.assign(bytes.substr(lineStart, n - lineStart));
        lineRunes_ = static_cast<int32_t>(n - lineStart);
    } else {
        lineText.append(bytes.substr(0, n));
        lineRunes_ += static_cast<int32_t>(n);
    }
    buffered_->skipBuffered(n);
    if (lineText.size() > kMaxSourceLine) lineTooLong_ = true;
}

// The word's first rune is mostly in the look-ahead already, so a plain run is tried again
// after every rune that the rune path takes.
Error Parser::readWordUntilWhitespace(std::string& word) {
    for (;;) {
        takePlainRun(word, PlainRun::Word);
        if (!ensureBuffered(1) || isUnicodeSpace(buf_.front())) return nullptr;
        int32_t r = 0;
        if (Error e = takeSourceRune(r)) return e;
        appendRune(word, r);
    }
}

// ---- The token dispatch ----

Error Parser::classifyWordToken(const std::string& word, Token& tok) {
    Error e = looksLikeNumberStart(word) ? parseNumberLiteral(word, tok.type, tok.value)
                                         : classifyNameLiteral(word, tok.type, tok.value);
    if (e) {
        col = tok.col;
        errors.push_back(formatFault(e, this));
        return e;
    }
    tok.literal = word;
    return nullptr;
}

Error Parser::endOfInputToken(Token& tok) {
    if (inRaw_ || inBlock_) {
        col = currentColumn();
        return makeError(inRaw_ ? "unclosed raw string" : "unclosed block comment");
    }
    tok = Token();
    return nullptr;
}

void Parser::takePendingRaw(Token& tok) {
    tok = std::move(pendingRaw_);
    pendingRaw_ = Token();
    hasPendingRaw_ = false;
}

// One token that starts at the next rune, which is neither white space nor dangerous;
// done is false when the token is a raw string or block comment still open.
Error Parser::dispatchToken(int32_t c, Token& tok, bool& done) {
    done = true;
    const int32_t c2 = c == '/' || c == '*' ? peekRune(1) : 0;
    if (c == '#' && lineText.empty()) return readHashComment(tok);
    if (c == '/' && c2 == '/') return readLineComment(tok);
    if (c == '/' && c2 == '*') return startBlockComment(tok, done);
    if (c == '*' && c2 == '/') {
        col = currentColumn();
        // The marker is consumed so that draining the line gets past it.
        advanceRune();
        advanceRune();
        return makeError("stray */");
    }
    if (c == '"') return readQuotedString(tok);
    if (c == '`') {
        if (Error e = startRawString(done)) return e;
        if (done) takePendingRaw(tok);
        return nullptr;
    }
    if (c == '\'') return parseRuneToken(tok);
    tok.line = line;
    tok.col = currentColumn();
    std::string word;
    if (Error e = readWordUntilWhitespace(word)) return e;
    return classifyWordToken(word, tok);
}

Parser::Use::Use(Parser& p, bool quiet)
    : p_(p) {
    if (!threadsMayShare()) return;
    taken_ = p_.using_.try_lock();
    held_ = taken_;
    if (!held_ && !quiet) raise("Parser: one parser read by two pips at once");
}

Parser::Use::~Use() {
    if (taken_) p_.using_.unlock();
}

std::string Parser::lastComment() const {
    ShareGuard g(commentMu_);
    return lastComment_;
}

std::string Parser::getClearLastComment() {
    std::string text;
    ShareGuard g(commentMu_);
    text.swap(lastComment_);
    return text;
}

void Parser::setLastComment(std::string text) {
    ShareGuard g(commentMu_);
    lastComment_.swap(text);
}

Error Parser::nextToken(Token& tok) {
    Use use(*this);
    return nextTokenHeld(tok);
}

Error Parser::nextTokenHeld(Token& tok) {
    Error e = scanToken(tok);
    return lineTooLong_ ? overlongLineError(tok) : e;
}

// The reading stopped in the middle of the line, so whatever the scan made of it is dropped.
// The line's text stays for the error's location; the next token reads on from where this
// stopped.
Error Parser::overlongLineError(Token& tok) {
    lineTooLong_ = false;
    tok = Token();
    col = currentColumn();
    return longerThanBound("source line");
}

// A quoted string, raw string or block comment gathered past the bound is given up where the
// reading stopped: what it held is let go, and the drain skips the rest of it up to its close,
// so that its text is not read as tokens.
Error Parser::abandonOverlongText(Interrupted what) {
    interrupted_ = what;
    inRaw_ = false;
    rawBuf_ = std::string();
    inBlock_ = false;
    blockBuf_ = std::string();
    col = currentColumn();
    switch (what) {
    case Interrupted::RawString:
        return longerThanBound("raw string");
    case Interrupted::BlockComment:
        return longerThanBound("block comment");
    default:
        return longerThanBound("quoted string");
    }
}

Error Parser::scanToken(Token& tok) {
    tok = Token();
    if (hasPendingRaw_) {
        takePendingRaw(tok);
        return nullptr;
    }
    for (;;) {
        if (!ensureBuffered(1)) return endOfInputToken(tok);
        bool done = false;
        if (inBlock_ || inRaw_) {
            Error e = inBlock_ ? continueBlockComment(tok, done) : continueRawString(done);
            if (e) return e;
            if (!done) continue;
            if (hasPendingRaw_) takePendingRaw(tok);
            return nullptr;
        }
        const int32_t c = buf_.front();
        if (mayBeDangerous(c) && isDangerousRune(c)) {
            col = currentColumn();
            return errDangerousSourceRune(c);
        }
        if (c == '\r' || c == '\n') {
            tok.type = TokenType::Newline;
            tok.line = line;
            tok.col = currentColumn();
            advanceRune();
            return nullptr;
        }
        if (isUnicodeSpace(c)) {
            skipHorizontalWhitespace();
            continue;
        }
        Error e = dispatchToken(c, tok, done);
        if (e || done) return e;
    }
}

// ---- Handing tokens out ----

Error Parser::next(Value& value, TokenType& type) {
    Use use(*this);
    return nextHeld(value, type);
}

Error Parser::nextHeld(Value& value, TokenType& type) {
    Token tok;
    if (Error e = nextTokenHeld(tok)) {
        value = Value();
        type = TokenType::EndOfInput;
        return e;
    }
    const bool positioned = tok.type != TokenType::EndOfInput && tok.type != TokenType::Newline
        && !hasAny(tok.type, TokenType::Comment);
    if (positioned) col = tok.col;
    value = std::move(tok.value);
    type = tok.type;
    return nullptr;
}

Error Parser::pushNext(ValueStack& ds) {
    Value value;
    TokenType type = TokenType::EndOfInput;
    if (Error e = next(value, type)) return e;
    pushToken(ds, std::move(value), type);
    return nullptr;
}

void pushToken(ValueStack& ds, Value value, TokenType type) {
    // Both items or none: a half-pushed token would read as a different one.
    const int32_t need = type == TokenType::EndOfInput ? 1 : 2;
    if (ds.maxSize() - ds.len() < need) raiseStackOverflow(ds.name());
    if (type != TokenType::EndOfInput) {
        ds.push(type == TokenType::Newline ? Value() : std::move(value));
    }
    ds.push(Value::ofInt(bitsOf(type)));
}

void Parser::pushNextAsIdentifier(ValueStack& ds) {
    for (;;) {
        Value value;
        TokenType type = TokenType::EndOfInput;
        if (Error e = next(value, type)) raise(errorf("PushNextAsIdentifier: %w", e));
        if (type == TokenType::Newline || hasAny(type, TokenType::Comment)) continue;
        if (type == TokenType::EndOfInput) raise("PushNextAsIdentifier: unexpected end of input");
        if (hasAny(type, TokenType::CompoundIdent)) {
            raisef("PushNextAsIdentifier: expected simple identifier, got compound identifier %q",
                tokenLiteralString(value));
        }
        if (!hasAny(type, TokenType::Ident)) {
            raisef("PushNextAsIdentifier: expected simple identifier, got token type %d (%q)",
                bitsOf(type), tokenLiteralString(value));
        }
        if (!value.isStr()) raisef("PushNextAsIdentifier: identifier token has type %T", value);
        ds.push(std::move(value));
        return;
    }
}

// The reader below the tokens faults on bytes that are not UTF-8; here that is the line's error
// like any other, not an exception the caller has to expect.
Error Parser::parseLine(std::string text, std::vector<Token>& tokens, bool& open) {
    Use use(*this);
    bindStringHeld(std::move(text));
    tokens.clear();
    for (;;) {
        Token tok;
        Error e;
        try {
            e = nextTokenHeld(tok);
        } catch (const Fault& f) {
            e = f.asError();
        }
        open = inRaw_ || inBlock_;
        if (e) return e;
        if (tok.type == TokenType::EndOfInput) return nullptr;
        tokens.push_back(std::move(tok));
    }
}

// ---- Binding and draining ----

bool Parser::inputEOF() {
    Use use(*this);
    return streamEOF_ && buf_.empty();
}

void Parser::bindString(std::string text) {
    Use use(*this);
    bindStringHeld(std::move(text));
}

void Parser::bindStringHeld(std::string text) {
    srcObj_ = newTextReaderFromString(std::move(text));
    src_ = srcObj_->asTextRead();
    buffered_ = bufferedTextOf(srcObj_.get());
    buf_.clear();
    streamEOF_ = false;
    file.clear();
    line = 1;
    col = 0;
    lineText.clear();
    lineRunes_ = 0;
    lineDrift_ = 0;
    closeOpenText();
    errors.clear();
    setLastComment({});
}

void Parser::closeOpenText() {
    inRaw_ = false;
    rawStart_ = LinePos();
    rawBuf_.clear();
    inBlock_ = false;
    blockStart_ = LinePos();
    blockBuf_.clear();
    hasPendingRaw_ = false;
    pendingRaw_ = Token();
    interrupted_ = Interrupted::None;
}

// A dangerous character stops a quoted string or a line comment in the middle, and a bad
// escape a quoted string. The drain skips what is left of it (the string, or the rest of the
// line): read as tokens, a closing quote (or a quote in the comment) would open a string
// that swallows the lines after it.
void Parser::skipRestOfInterruptedText() {
    const Interrupted what = std::exchange(interrupted_, Interrupted::None);
    if (what == Interrupted::None) return;
    while (ensureBuffered(1)) {
        const int32_t r = buf_.front();
        if (what == Interrupted::RestOfLine && (r == '\r' || r == '\n')) return;
        advanceRune();
        if (endsInterruptedText(what, r)) return;
    }
}

// Whether the rune just taken closes the text being skipped; it takes what belongs to the rune
// (an escaped character, the "/" of "*/", a line comment inside a block comment) as the token
// reader would, so that the skip ends where the text would have.
bool Parser::endsInterruptedText(Interrupted what, int32_t taken) {
    switch (what) {
    case Interrupted::QuotedString:
        if (taken == '\\') advanceRune();
        return taken == '"';
    case Interrupted::RawString:
        return taken == '`';
    case Interrupted::BlockComment:
        if (taken == '*' && peekRune() == '/') {
            advanceRune();
            return true;
        }
        if (taken == '/' && peekRune() == '/') {
            while (ensureBuffered(1)) {
                const int32_t r = advanceRune();
                if (r == '\r' || r == '\n') break;
            }
        }
        return false;
    default:
        return false;
    }
}

void Parser::drainToEndOfLine() {
    Use use(*this);
    skipRestOfInterruptedText();
    for (;;) {
        Token tok;
        if (Error e = nextTokenHeld(tok); !e) {
            if (tok.type == TokenType::Newline || tok.type == TokenType::EndOfInput) return;
            continue;
        }
        // Every error must leave the drain further on: a dangerous character is dropped, and
        // at the end of input an open raw string or block comment is abandoned, which makes
        // the end of input the end of the line.
        if (!ensureBuffered(1)) {
            closeOpenText();
            return;
        }
        if (isDangerousRune(buf_.front())) advanceRune();
    }
}

// Runs in the fault recovery too, which must not fail in turn: a parser another thread reads
// is left to it.
void Parser::drainToStreamEOF() {
    Use use(*this, true);
    if (!use.held()) return;
    buf_.clear();
    streamEOF_ = true;
    closeOpenText();
    const Ref<Object> held = std::exchange(srcObj_, nullptr);
    TextRead* const src = std::exchange(src_, nullptr);
    if (!src) return;
    // The drain runs inside the run loop's fault recovery, which must not fail in turn: a
    // source that faults while it is being abandoned (invalid UTF-8) simply ends here.
    try {
        while (!src->getNextRune().eof) { }
    } catch (const Fault&) { }
}

// ---- Token stack helpers ----

bool streamEOFOnStack(ValueStack& ds) {
    if (ds.empty()) return false;
    const Value& top = ds.peek();
    return top.isInt() && static_cast<TokenType>(top.asInt()) == TokenType::EndOfInput;
}

bool popStreamEOF(ValueStack& ds) {
    if (!streamEOFOnStack(ds)) return false;
    ds.pop();
    return true;
}

std::string tokenLiteralString(const Value& v) {
    if (v.isNull()) return {};
    if (v.isStr()) return std::string(v.asStr());
    if (const auto* path = v.as<CompoundPath>()) {
        // The path as it was written: its prefix and its segments without the blanks.
        std::string text = path->stackSelector >= 0 && path->stackSelector <= 5
            ? std::string(1, "dtxyzo"[path->stackSelector]) + ":"
            : std::string();
        for (char c : path->path) {
            if (c != ' ') text += c;
        }
        return text;
    }
    if (const Object* o = v.asObject(); o && o->anyListLength() >= 0) {
        return format("List(len=%d)", o->anyListLength());
    }
    return defaultForm(v);
}

} // namespace orvek
