// Number literals: which words are numbers and how they become an Int, a Uint or a Float.
// Texts are read at 64 bits and then cut to the 32 bits of this build.
#include "kernel/number_literal.h"

#include "kernel/float_narrow.h"
#include "kernel/format.h"
#include "kernel/token_type.h"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace orvek {

namespace {

// The rune at s[i] (the replacement character for a broken sequence), or -1 past the end.
int32_t runeAt(std::string_view s, size_t& i) {
    if (i >= s.size()) return -1;
    int32_t r;
    i += static_cast<size_t>(decodeUtf8(s, i, r));
    return r < 0 ? 0xFFFD : r;
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Reads digits of the base into value; false for a foreign character or a value of 2^64
// or more.
bool accumulateDigits(std::string_view digits, unsigned base, uint64_t& value) {
    value = 0;
    for (char c : digits) {
        const auto d = static_cast<unsigned>(digitValue(c));
        if (d >= base) return false;
        if (value > (std::numeric_limits<uint64_t>::max() - d) / base) return false;
        value = value * base + d;
    }
    return true;
}

// A run of digits in which a single "_" may stand between two digits; returns the position
// after the run and appends the digits to out.
size_t scanDigitRun(std::string_view s, size_t pos, std::string& out) {
    while (pos < s.size()) {
        if (isAsciiDigit(s[pos])) {
            out += s[pos++];
        } else if (s[pos] == '_' && pos > 0 && isAsciiDigit(s[pos - 1]) && pos + 1 < s.size()
            && isAsciiDigit(s[pos + 1])) {
            pos++;
        } else {
            break;
        }
    }
    return pos;
}

struct FloatText {
    std::string clean; // without sign-plus and underscores, for from_chars
    bool negative = false;
    // Decimal exponent of the leading non-zero digit, clamped; tells overflow from underflow.
    int64_t leadExponent = 0;
};

int64_t clampedExponent(std::string_view digits, bool negative) {
    int64_t e = 0;
    for (char c : digits)
        e = std::min<int64_t>(e * 10 + (c - '0'), 1'000'000'000);
    return negative ? -e : e;
}

int64_t leadingExponent(const std::string& intPart, const std::string& fracPart, int64_t exp) {
    const std::string all = intPart + fracPart;
    const size_t first = all.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    return static_cast<int64_t>(intPart.size()) - static_cast<int64_t>(first) - 1 + exp;
}

// Checks the decimal floating-point syntax: sign, digits, optional "." and fraction (not
// both missing) and an optional exponent.
bool scanFloatText(std::string_view s, FloatText& out) {
    size_t pos = 0;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) out.negative = s[pos++] == '-';
    std::string intPart, fracPart, expDigits;
    pos = scanDigitRun(s, pos, intPart);
    if (pos < s.size() && s[pos] == '.') pos = scanDigitRun(s, pos + 1, fracPart);
    if (intPart.empty() && fracPart.empty()) return false;
    bool expNegative = false;
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        pos++;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) expNegative = s[pos++] == '-';
        pos = scanDigitRun(s, pos, expDigits);
        if (expDigits.empty()) return false;
    }
    if (pos != s.size()) return false;
    out.clean = (out.negative ? "-" : "") + intPart + "." + fracPart + "e"
        + (expNegative ? "-" : "") + (expDigits.empty() ? "0" : expDigits);
    out.leadExponent = leadingExponent(intPart, fracPart, clampedExponent(expDigits, expNegative));
    return true;
}

Error parseFloatLiteral(std::string_view text, TokenType& type, Value& value) {
    FloatText ft;
    if (!scanFloatText(text, ft)) return errorf("invalid float %q", text);
    double d = 0;
    const char* end = ft.clean.data() + ft.clean.size();
    const auto res = std::from_chars(ft.clean.data(), end, d);
    if (res.ec == std::errc::result_out_of_range) {
        // Too small a value reads as zero; only a value beyond the double range is refused.
        if (ft.leadExponent >= 0) return errorf("invalid float %q", text);
        d = ft.negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || res.ptr != end) {
        return errorf("invalid float %q", text);
    }
    type = TokenType::Float | TokenType::Literal;
    value = Value::ofFloat(narrowToFloat(d));
    return nullptr;
}

// Base and digit start of a signed text after its "-": "0x", "0b" and "0o" in either case,
// a "0" before further digits means octal, anything else decimal.
unsigned signedBase(std::string_view body, size_t& digitsStart) {
    digitsStart = 0;
    if (body.size() >= 2 && body[0] == '0') {
        switch (body[1]) {
        case 'x':
        case 'X':
            digitsStart = 2;
            return 16;
        case 'b':
        case 'B':
            digitsStart = 2;
            return 2;
        case 'o':
        case 'O':
            digitsStart = 2;
            return 8;
        default:
            return 8;
        }
    }
    return 10;
}

// The digits of a signed text with its underscores checked (each one between two digits,
// or right after a base prefix) and removed; false when an underscore stands elsewhere.
bool stripSignedUnderscores(std::string_view digits, bool afterPrefix, std::string& out) {
    bool sawDigit = afterPrefix;
    for (size_t i = 0; i < digits.size(); i++) {
        if (digits[i] != '_') {
            out += digits[i];
            sawDigit = true;
            continue;
        }
        if (!sawDigit || i + 1 >= digits.size() || digits[i + 1] == '_') return false;
        sawDigit = false;
    }
    return true;
}

Error parseNegativeInt(std::string_view text, TokenType& type, Value& value) {
    const std::string_view body = text.substr(1);
    size_t start = 0;
    const unsigned base = signedBase(body, start);
    std::string digits;
    uint64_t magnitude = 0;
    if (!stripSignedUnderscores(body.substr(start), start > 0, digits) || digits.empty()
        || !accumulateDigits(digits, base, magnitude) || magnitude > (uint64_t {1} << 63)) {
        return errorf("invalid int %q", text);
    }
    type = TokenType::Int | TokenType::Literal;
    value = Value::ofInt(static_cast<int32_t>(static_cast<uint32_t>(0 - magnitude)));
    return nullptr;
}

} // namespace

bool isUnicodeDecimalDigit(int32_t cp) {
    if (cp >= '0' && cp <= '9') return true;
    if (cp < 0x80 || cp > 0x10FFFF) return false;
    return utf8proc_category(cp) == UTF8PROC_CATEGORY_ND;
}

bool looksLikeNumberStart(std::string_view word) {
    size_t i = 0;
    const int32_t first = runeAt(word, i);
    if (first < 0) return false;
    if (isUnicodeDecimalDigit(first)) return true;
    if (first != '-' && first != '.') return false;
    const int32_t second = runeAt(word, i);
    if (isUnicodeDecimalDigit(second)) return true;
    return first == '-' && second == '.' && isUnicodeDecimalDigit(runeAt(word, i));
}

Error parseIntegralLiteral(std::string_view text, uint64_t& value) {
    std::string clean;
    for (char c : text) {
        if (c != '_') clean += c;
    }
    std::string_view digits = clean;
    unsigned base = 10;
    if (digits.size() >= 2 && digits[0] == '0') {
        const char p = digits[1];
        base = p == 'x' || p == 'X' ? 16 : p == 'b' || p == 'B' ? 2 : p == 'o' ? 8 : 10;
        if (base != 10) digits.remove_prefix(2);
    }
    if (digits.empty() || !accumulateDigits(digits, base, value)) {
        return errorf("invalid int %q", clean);
    }
    return nullptr;
}

Error parseNumberLiteral(std::string_view text, TokenType& type, Value& value) {
    if (text.empty() || text == "-") return errorf("invalid number %q", text);
    const bool negative = text[0] == '-';
    const std::string_view body = text.substr(negative ? 1 : 0);
    const bool prefixed = body.size() >= 2 && body[0] == '0'
        && std::string_view("xXbBo").find(body[1]) != std::string_view::npos;
    if (!prefixed && text.find_first_of(".eE") != std::string_view::npos) {
        return parseFloatLiteral(text, type, value);
    }
    if (text.back() == 'u' || text.back() == 'U') {
        if (negative) return errorf("Uint cannot be negative: %q", text);
        uint64_t v = 0;
        if (Error e = parseIntegralLiteral(text.substr(0, text.size() - 1), v)) return e;
        type = TokenType::Uint | TokenType::Literal;
        value = Value::ofUint(static_cast<uint32_t>(v));
        return nullptr;
    }
    if (negative) return parseNegativeInt(text, type, value);
    uint64_t v = 0;
    if (Error e = parseIntegralLiteral(text, v)) return e;
    type = TokenType::Int | TokenType::Literal;
    value = Value::ofInt(static_cast<int32_t>(static_cast<uint32_t>(v)));
    return nullptr;
}

} // namespace orvek
