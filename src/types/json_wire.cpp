// JSON quoting and number reading with the system's one set of JSON settings, and the
// `_renderJson` members that use them.
#include "types/json_wire.h"

#include "kernel/core_hooks.h"
#include "kernel/format.h"
#include "kernel/run_loop.h"
#include "kernel/text_io.h"
#include "types/scalar_types.h"
#include "types/type_invoke.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace orvek {

namespace {

// The escape of a character that JSON text must not carry as itself, or none.
const char* shortEscape(unsigned char c) {
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\f':
        return "\\f";
    case '\r':
        return "\\r";
    default:
        return nullptr;
    }
}

void appendUnicodeEscape(std::string& out, int32_t cp) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(cp >> shift) & 0xF];
}

// Whether a code point is written as a \u escape: the controls without a short escape, the
// HTML-significant characters and the two Unicode line and paragraph separators.
bool needsUnicodeEscape(int32_t cp) {
    return cp < 0x20 || cp == '<' || cp == '>' || cp == '&' || cp == 0x2028 || cp == 0x2029;
}

// Text of a decimal float: an optional sign, digits with an optional point and fraction (or a
// point and a fraction), then an optional exponent. Gives the decimal exponent of the first
// non-zero digit, saturated, or false when the text is not of that form.
bool scanDecimalFloat(std::string_view s, int64_t& leadExp10, bool& allZero) {
    size_t i = s.empty() || (s[0] != '+' && s[0] != '-') ? 0 : 1;
    int64_t intDigits = 0, firstNonZero = -1, pos = 0;
    bool sawDigit = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++, pos++, intDigits++) {
        if (s[i] != '0' && firstNonZero < 0) firstNonZero = pos;
        sawDigit = true;
    }
    if (i < s.size() && s[i] == '.') {
        for (i++; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++, pos++) {
            if (s[i] != '0' && firstNonZero < 0) firstNonZero = pos;
            sawDigit = true;
        }
    }
    if (!sawDigit) return false;
    int64_t exp = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        const bool negExp = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
        if (i == s.size()) return false;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++)
            exp = std::min<int64_t>(exp * 10 + (s[i] - '0'), 1'000'000'000);
        if (negExp) exp = -exp;
    }
    if (i != s.size()) return false;
    allZero = firstNonZero < 0;
    leadExp10 = exp + intDigits - firstNonZero - 1;
    return true;
}

// Reads the text as a 64-bit float, rounded to the nearest Float. A text whose magnitude
// passes the 64-bit range is no number; one below it is a zero of its sign.
bool readJsonFloat(std::string_view s, float& out) {
    int64_t leadExp10 = 0;
    bool allZero = false;
    if (!scanDecimalFloat(s, leadExp10, allZero)) return false;
    const bool negative = s[0] == '-';
    const std::string_view body = s.substr(s[0] == '+' || s[0] == '-' ? 1 : 0);
    double d = 0;
    const auto res = std::from_chars(body.data(), body.data() + body.size(), d);
    if (res.ec == std::errc::result_out_of_range) {
        if (allZero || leadExp10 > 0) return false;
        d = 0;
    } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
        return false;
    }
    out = nearestFloat(negative ? -d : d);
    return true;
}

} // namespace

void appendJsonWireString(std::string& out, std::string_view text) {
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (const char* esc = shortEscape(c)) {
            out += esc;
            i++;
            continue;
        }
        int32_t cp = 0;
        const int len = decodeUtf8(text, i, cp);
        if (cp < 0) {
            appendUtf8(out, 0xFFFD);
        } else if (needsUnicodeEscape(cp)) {
            appendUnicodeEscape(out, cp);
        } else {
            out.append(text, i, static_cast<size_t>(len));
        }
        i += static_cast<size_t>(len);
    }
    out += '"';
}

std::string stringJsonWire(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    appendJsonWireString(out, text);
    return out;
}

// 1. Empty text is no number. 2. Text with a point or an exponent is a float. 3. Other text
// is a 64-bit integer: an Int within the Int range, the nearest Float beyond it.
bool parseJsonWireNumber(std::string_view text, Value& out) {
    if (text.empty()) return false;
    if (text.find_first_of(".eE") != std::string_view::npos) {
        float f = 0;
        if (!readJsonFloat(text, f)) return false;
        out = Value::ofFloat(f);
        return true;
    }
    const std::string_view body = text[0] == '+' ? text.substr(1) : text;
    if (body.empty() || body[0] == '+' || (body[0] == '-' && text[0] == '+')) return false;
    int64_t n = 0;
    const auto res = std::from_chars(body.data(), body.data() + body.size(), n);
    if (res.ec != std::errc() || res.ptr != body.data() + body.size()) return false;
    if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max()) {
        out = Value::ofInt(static_cast<int32_t>(n));
        return true;
    }
    float f = 0;
    if (!readJsonFloat(text, f)) return false;
    out = Value::ofFloat(f);
    return true;
}

// 1. The receiver's own `_toString` pushes its text; it runs to its end here even when it is
// written in the language, because its result is read at once. 2. The text goes unquoted
// into the builder on top of the Z stack (the text layer's StringBuilder, reached through
// coreHooks().jsonRenderTarget).
void nativeRenderJson(RunFrame& frame, const TypeObjPair& receiver, int32_t) {
    if (!receiver.typ) raise("nativeRenderJson: nil type");
    ValueStack& ds = frame.rp->dataStack;
    const int32_t before = ds.len();
    typeInvokeNamedNow(receiver.typ, &frame, receiver, InvokeKind::CallMethod, "_toString");
    TextWrite& sb = coreHooks().jsonRenderTarget(frame.rp->zStack);
    if (ds.len() <= before) raiseTypeMismatch("String", Value());
    if (!ds.peek().isStr()) raiseTypeMismatch("String", ds.peek());
    const Value text = ds.pop();
    sb.writeString(text.asStr());
}

void nativeRenderJsonString(RunFrame& frame, const TypeObjPair& receiver, int32_t) {
    if (!receiver.obj.isStr()) raiseTypeMismatch("String", receiver.obj);
    TextWrite& sb = coreHooks().jsonRenderTarget(frame.rp->zStack);
    std::string literal;
    appendJsonWireString(literal, receiver.obj.asStr());
    sb.writeString(literal);
}

} // namespace orvek
