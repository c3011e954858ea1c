// Names: the literal words, identifiers and their spelling rules, the stricter rule for
// names that defining words create, and the characters source text may never hold.
#include "frontend/parser.h"

#include "frontend/parser_detail.h"

#include <utf8proc.h>

namespace orvek {

namespace {

// Operator words that read as identifiers although they are made of compound punctuation.
constexpr std::string_view kOperatorIdentifiers[]
    = {"()", "@", "!", "~", "^", "@()", "!()", "@{}", "!{}", "?{}", ">ts", "ts>"};

bool isOperatorIdentifier(std::string_view word) {
    for (std::string_view op : kOperatorIdentifiers) {
        if (word == op) return true;
    }
    return false;
}

// Characters that are printable but still have a meaning of their own in source text.
bool isReservedIdentChar(int32_t r) {
    switch (r) {
    case '!':
    case '"':
    case '\'':
    case '.':
    case '@':
    case '^':
    case '`':
    case '~':
        return true;
    default:
        return false;
    }
}

} // namespace

bool isUnicodeDecimalDigit(int32_t cp) {
    if (cp >= '0' && cp <= '9') return true;
    if (cp < 0x80 || cp > 0x10FFFF) return false;
    return utf8proc_category(cp) == UTF8PROC_CATEGORY_ND;
}

bool isDangerousRune(int32_t cp) {
    struct Range {
        int32_t lo, hi;
    };
    // Invisible characters and text-direction controls: they make source text read
    // differently from how it runs, so they may enter a program only through escapes.
    static constexpr Range kDangerous[] = {{0x00, 0x08}, {0x0B, 0x0C}, {0x0E, 0x1F}, {0x7F, 0x7F},
        {0xAD, 0xAD}, {0x61C, 0x61C}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},
        {0x2066, 0x2069}, {0x3164, 0x3164}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0},
        {0xE0001, 0xE007F}, {0xE0100, 0xE01EF}};
    if (cp < 0) return true;
    for (const Range& r : kDangerous) {
        if (cp >= r.lo && cp <= r.hi) return true;
    }
    return false;
}

Error errDangerousSourceRune(int32_t cp) {
    return errorf("dangerous character %U not allowed in source; include it in a quoted "
                  "string or rune literal using \\x, \\u, or \\U escapes",
        cp);
}

Error validateIdentSpelling(std::string_view name, bool allowBackslash) {
    if (name.empty()) return makeError("empty identifier");
    for (size_t i = 0; i < name.size();) {
        int32_t r;
        const int n = decodeUtf8(name, i, r);
        // A byte that starts no valid sequence is reported as the replacement character
        // (which is printable itself, so it has to be refused here).
        if (r < 0) return errorf("invalid identifier character %U", 0xFFFD);
        if (i == 0 && isUnicodeDecimalDigit(r)) {
            return makeError("identifier may not start with a digit");
        }
        i += static_cast<size_t>(n);
        if (r == '\\') {
            if (allowBackslash) continue;
            return makeError("identifier may not contain \\");
        }
        if (!isPrintableRune(r) || isUnicodeSpace(r) || isReservedIdentChar(r)) {
            return errorf("invalid identifier character %U", r);
        }
    }
    return nullptr;
}

Error validateDoubleColonParts(std::string_view text) {
    size_t start = 0;
    for (;;) {
        const size_t sep = text.find("::", start);
        const std::string_view part
            = text.substr(start, sep == std::string_view::npos ? sep : sep - start);
        if (part.empty()) return errorf("invalid :: segment in %q", text);
        if (validateIdentSpelling(part, false)) {
            return errorf("invalid name in :: segment %q", text);
        }
        if (sep == std::string_view::npos) return nullptr;
        start = sep + 2;
    }
}

Error classifyNameLiteral(std::string_view word, int32_t& type, Value& value) {
    if (word == "null") {
        type = TokenType::Null | TokenType::Literal;
        value = Value();
        return nullptr;
    }
    if (word == "true" || word == "false") {
        type = TokenType::Bool | TokenType::Literal;
        value = Value::ofBool(word == "true");
        return nullptr;
    }
    if (!isOperatorIdentifier(word)) {
        const PeeledSelector peeled = peelEnabledCompoundStackSelector(word);
        if (peeled.peeled) return classifySelectorPath(peeled, type, value);
        if (hasCompoundPathPunct(word)) return classifyCompoundLiteral(word, -1, type, value);
        if (word.find("::") != std::string_view::npos) {
            if (Error e = validateDoubleColonParts(word)) return e;
        } else if (Error e = validateIdentSpelling(word, true)) {
            return e;
        }
    }
    type = TokenType::Ident;
    value = Value::ofStr(word);
    return nullptr;
}

Error validatePlainIdentName(std::string_view name) {
    if (looksLikeNumberStart(name)) {
        return errorf("validatePlainIdent: expected simple identifier, got number %q", name);
    }
    int32_t type = 0;
    Value value;
    if (Error e = classifyNameLiteral(name, type, value)) {
        return errorf("validatePlainIdent: %w", e);
    }
    if (!(type & TokenType::Ident) || (type & TokenType::CompoundIdent)) {
        return errorf("validatePlainIdent: expected simple identifier, got %q", name);
    }
    if (Error e = validateIdentSpelling(name, false)) return errorf("validatePlainIdent: %w", e);
    return nullptr;
}

} // namespace orvek
