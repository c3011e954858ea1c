// The token readers for comments, quoted strings, raw strings and rune literals, with the
// escape decoder that quoted strings and rune literals share.
#include "frontend/parser.h"

#include "frontend/parser_detail.h"

namespace orvek {

namespace {

bool isLineEnd(int32_t r) {
    return r == '\r' || r == '\n';
}

int hexValue(int32_t r) {
    if (r >= '0' && r <= '9') return r - '0';
    if (r >= 'a' && r <= 'f') return r - 'a' + 10;
    if (r >= 'A' && r <= 'F') return r - 'A' + 10;
    return -1;
}

// The character of a one-letter escape, or -1 when the letter is no such escape.
int32_t simpleEscape(int32_t c) {
    switch (c) {
    case '"':
    case '\'':
    case '\\':
        return c;
    case 'a':
        return 0x07;
    case 'b':
        return 0x08;
    case 'f':
        return 0x0C;
    case 'n':
        return 0x0A;
    case 'r':
        return 0x0D;
    case 't':
        return 0x09;
    case 'v':
        return 0x0B;
    default:
        return -1;
    }
}

bool isSurrogate(uint32_t cp) {
    return cp >= 0xD800 && cp <= 0xDFFF;
}

} // namespace

std::string elideBlockCommentBody(std::string_view text) {
    if (text.size() < 2 || !text.starts_with("/*")) return std::string(trimUnicodeSpace(text));
    std::string_view body = text.substr(2);
    if (const size_t close = body.rfind("*/"); close != std::string_view::npos) {
        body = body.substr(0, close);
    }
    return std::string(trimUnicodeSpace(body));
}

// ---- Comments ----

Error Parser::readHashComment(Token& tok) {
    return readCommentLine(tok, 1, false);
}

Error Parser::readLineComment(Token& tok) {
    return readCommentLine(tok, 2, true);
}

// A comment that runs to the end of its line: the marker and the blanks after it go into
// the literal only, the rest of the line into both literal and value.
Error Parser::readCommentLine(Token& tok, int markerLength, bool documents) {
    tok.type = TokenType::Comment;
    tok.line = line;
    tok.col = currentColumn();
    for (int i = 0; i < markerLength; i++)
        appendRune(tok.literal, advanceRune());
    while (nextIsBlank())
        appendRune(tok.literal, advanceRune());
    std::string text;
    for (;;) {
        takePlainRun(text, PlainRun::CommentLine);
        if (!ensureBuffered(1) || isLineEnd(buf_.front())) break;
        int32_t r = 0;
        if (Error e = takeSourceRune(r)) {
            interrupted_ = Interrupted::RestOfLine;
            return e;
        }
        appendRune(text, r);
    }
    tok.literal += text;
    tok.value = Value::ofStr(text);
    if (documents) setLastComment(std::move(text));
    return nullptr;
}

Error Parser::startBlockComment(Token& tok, bool& closed) {
    blockStart_ = {line, currentColumn()};
    advanceRune();
    advanceRune();
    inBlock_ = true;
    blockBuf_ = "/*";
    return continueBlockComment(tok, closed);
}

Error Parser::continueBlockComment(Token& tok, bool& closed) {
    closed = false;
    for (;;) {
        takePlainRun(blockBuf_, PlainRun::BlockComment);
        // The bound counts the text, not the "/*" that the buffer begins with.
        if (blockBuf_.size() - 2 > kMaxSourceLine)
            return abandonOverlongText(Interrupted::BlockComment);
        if (!ensureBuffered(1)) break;
        const int32_t c = buf_.front();
        const int32_t c2 = c == '*' || c == '/' ? peekRune(1) : 0;
        if (c == '*' && c2 == '/') {
            advanceRune();
            advanceRune();
            blockBuf_ += "*/";
            finishBlockComment(tok);
            closed = true;
            return nullptr;
        }
        if (c == '/' && c2 == '/') {
            if (Error e = copyLineCommentInBlock()) return e;
            continue;
        }
        int32_t r = 0;
        if (Error e = takeSourceRune(r)) return e;
        appendRune(blockBuf_, r);
    }
    return nullptr;
}

// A "//" inside a block comment hides the rest of its line, a "*/" there included.
Error Parser::copyLineCommentInBlock() {
    appendRune(blockBuf_, advanceRune());
    appendRune(blockBuf_, advanceRune());
    while (ensureBuffered(1)) {
        int32_t r = 0;
        if (Error e = takeSourceRune(r)) return e;
        appendRune(blockBuf_, r);
        if (isLineEnd(r)) break;
    }
    return nullptr;
}

void Parser::finishBlockComment(Token& tok) {
    inBlock_ = false;
    tok.type = TokenType::Comment;
    tok.literal = std::exchange(blockBuf_, std::string());
    std::string text = elideBlockCommentBody(tok.literal);
    tok.value = Value::ofStr(text);
    setLastComment(std::move(text));
    tok.line = blockStart_.line;
    tok.col = blockStart_.col;
}

// ---- Quoted and raw strings ----

Error Parser::readQuotedString(Token& tok) {
    const LinePos at {line, currentColumn()};
    advanceRune();
    std::string text;
    for (;;) {
        if (text.size() > kMaxSourceLine) return abandonOverlongText(Interrupted::QuotedString);
        if (!ensureBuffered(1)) {
            col = currentColumn();
            return makeError("unclosed string");
        }
        int32_t r = 0;
        if (Error e = takeSourceRune(r)) {
            interrupted_ = Interrupted::QuotedString;
            return e;
        }
        if (r == '"') break;
        if (r != '\\') {
            appendUtf8(text, r);
            continue;
        }
        // A failing escape is reported at once, not after the closing quote, which may be
        // lines away. What is left of its line is skipped by the drain as raw text: read as
        // tokens, the string's closing quote would open another string.
        const int32_t escapeLine = line;
        if (Error e = appendEscape(text)) {
            if (line == escapeLine) interrupted_ = Interrupted::RestOfLine;
            setPositionBack(at);
            return e;
        }
    }
    tok.type = TokenType::String | TokenType::Literal;
    tok.value = Value::ofStr(text);
    tok.line = at.line;
    tok.col = at.col;
    return nullptr;
}

// Places the error position at an earlier place; the lines in between are added again at
// the next line end.
void Parser::setPositionBack(LinePos at) {
    lineDrift_ += line - at.line;
    line = at.line;
    col = at.col;
}

Error Parser::appendEscape(std::string& text) {
    int32_t cp = 0;
    uint8_t byte = 0;
    bool isByte = false;
    if (Error e = decodeEscape(cp, byte, isByte)) return e;
    if (isByte) {
        text += static_cast<char>(byte);
    } else {
        appendUtf8(text, cp);
    }
    return nullptr;
}

Error Parser::startRawString(bool& closed) {
    advanceRune();
    inRaw_ = true;
    rawStart_ = {line, currentColumn()};
    rawBuf_.clear();
    return continueRawString(closed);
}

Error Parser::continueRawString(bool& closed) {
    closed = false;
    while (ensureBuffered(1)) {
        int32_t r = 0;
        if (Error e = takeSourceRune(r)) return e;
        if (r == '`') {
            inRaw_ = false;
            pendingRaw_.type = TokenType::RawString | TokenType::Literal;
            pendingRaw_.literal.clear();
            pendingRaw_.value = Value::ofStr(rawBuf_);
            pendingRaw_.line = rawStart_.line;
            pendingRaw_.col = rawStart_.col;
            hasPendingRaw_ = true;
            rawBuf_.clear();
            closed = true;
            return nullptr;
        }
        if (isLineEnd(r)) {
            rawBuf_ += '\n';
        } else {
            appendUtf8(rawBuf_, r);
        }
        if (rawBuf_.size() > kMaxSourceLine) return abandonOverlongText(Interrupted::RawString);
    }
    return nullptr;
}

// ---- Rune literals and escapes ----

Error Parser::parseRuneToken(Token& tok) {
    const LinePos at {line, currentColumn()};
    const auto fail = [&](Error e) {
        col = at.col;
        return e;
    };
    // A rune literal ends on its own line: taking a line end as its character would let the
    // drain after an error swallow the next line.
    const auto atLineEnd = [&] { return ensureBuffered(1) && isLineEnd(buf_.front()); };
    advanceRune();
    if (!ensureBuffered(1) || atLineEnd()) {
        return fail(errorf("unclosed rune literal at line %d", at.line));
    }
    int32_t cp = 0;
    if (buf_.front() == '\\') {
        advanceRune();
        if (atLineEnd()) return fail(errorf("unclosed rune literal at line %d", at.line));
        uint8_t byte = 0;
        bool isByte = false;
        if (Error e = decodeEscape(cp, byte, isByte)) {
            return fail(errorf("rune escape at line %d: %w", at.line, e));
        }
        if (isByte) cp = byte;
    } else {
        if (Error e = takeSourceRune(cp)) return e;
        if (cp == '\'') return fail(errorf("empty rune literal at line %d", at.line));
    }
    if (peekRune() != '\'') {
        return fail(errorf("multi-rune or unclosed rune literal at line %d", at.line));
    }
    advanceRune();
    if (cp < 0 || cp > 0x10FFFF || isSurrogate(static_cast<uint32_t>(cp))) {
        return fail(errorf("invalid rune code point at line %d", at.line));
    }
    tok.type = TokenType::Rune | TokenType::Literal;
    tok.value = Value::ofInt(cp);
    tok.line = at.line;
    tok.col = at.col;
    return nullptr;
}

Error Parser::decodeEscape(int32_t& cp, uint8_t& byte, bool& isByte) {
    isByte = false;
    if (!ensureBuffered(1)) return makeError("unclosed escape");
    int32_t c = 0;
    if (Error e = takeSourceRune(c)) return e;
    if (const int32_t simple = simpleEscape(c); simple >= 0) {
        cp = simple;
        return nullptr;
    }
    uint32_t v = 0;
    switch (c) {
    case 'x':
        if (Error e = readHexDigits(2, v)) return errorf("\\x escape: %w", e);
        byte = static_cast<uint8_t>(v);
        isByte = true;
        return nullptr;
    case 'u':
        if (Error e = readHexDigits(4, v)) return errorf("\\u escape: %w", e);
        if (isSurrogate(v)) return errorf("invalid \\u code point %U", v);
        cp = static_cast<int32_t>(v);
        return nullptr;
    case 'U':
        if (Error e = readHexDigits(8, v)) return errorf("\\U escape: %w", e);
        if (isSurrogate(v) || v > 0x10FFFF) return makeError("invalid \\U code point");
        cp = static_cast<int32_t>(v);
        return nullptr;
    default:
        return errorf("invalid escape \\%c", c);
    }
}

Error Parser::readHexDigits(int count, uint32_t& value) {
    value = 0;
    std::string digits;
    for (int i = 0; i < count; i++) {
        if (!ensureBuffered(1)) return errorf("want %d hex digits", count);
        const int d = hexValue(buf_.front());
        if (d < 0) return errorf("invalid hex %q", digits);
        appendUtf8(digits, advanceRune());
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return nullptr;
}

} // namespace orvek
