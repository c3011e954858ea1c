// Names: the literal words, identifiers and their spelling rules, the stricter rule for
// names that defining words create, and the characters source text may never hold.
#include "frontend/parser.h"

#include "frontend/parser_detail.h"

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

Error classifyNameLiteral(std::string_view word, TokenType& type, Value& value) {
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
    TokenType type = TokenType::EndOfInput;
    Value value;
    if (Error e = classifyNameLiteral(name, type, value)) {
        return errorf("validatePlainIdent: %w", e);
    }
    if (!hasAny(type, TokenType::Ident) || hasAny(type, TokenType::CompoundIdent)) {
        return errorf("validatePlainIdent: expected simple identifier, got %q", name);
    }
    if (Error e = validateIdentSpelling(name, false)) return errorf("validatePlainIdent: %w", e);
    return nullptr;
}

} // namespace orvek
