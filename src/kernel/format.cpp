// The formatter behind every message of the system, and the UTF-8 helpers it needs.
#include "kernel/format.h"

#include "kernel/error.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <utf8proc.h>

namespace orvek {

Error FmtArg::error() const {
    return kind_ == Kind::Err ? *e_ : nullptr;
}

void appendUtf8(std::string& out, int32_t cp) {
    if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    const auto c = static_cast<uint32_t>(cp);
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

int decodeUtf8(std::string_view s, size_t i, int32_t& rune) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    rune = -1;
    if (b0 < 0x80) {
        rune = b0;
        return 1;
    }
    int len;
    uint32_t cp;
    uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 1;
    }
    if (i + static_cast<size_t>(len) > s.size()) return 1;
    for (int k = 1; k < len; k++) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) return 1;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
    rune = static_cast<int32_t>(cp);
    return len;
}

bool isPrintableRune(int32_t r) {
    if (r == ' ') return true;
    if (r < 0 || r > 0x10FFFF) return false;
    switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
        return true;
    default:
        return false;
    }
}

namespace {

const char kHex[] = "0123456789abcdef";

void appendEscapedRune(std::string& out, int32_t r, char quoteChar) {
    switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    case '\\': out += "\\\\"; return;
    default: break;
    }
    if (r == quoteChar) {
        out += '\\';
        out += quoteChar;
        return;
    }
    if (isPrintableRune(r)) {
        appendUtf8(out, r);
        return;
    }
    char buf[16];
    if (r < 0x80) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
    } else if (r < 0x10000) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
    } else {
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
    }
    out += buf;
}

std::string quoteRune(int64_t r) {
    std::string out = "'";
    if (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
    appendEscapedRune(out, static_cast<int32_t>(r), '\'');
    out += '\'';
    return out;
}

// Digits and decimal exponent of the shortest text that reads back as the value.
void shortestDigits(double d, bool single, std::string& digits, int& exp10) {
    char buf[64];
    std::to_chars_result res = single
        ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d), std::chars_format::scientific)
        : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
    const size_t e = text.find('e');
    digits.clear();
    for (char c : text.substr(0, e)) {
        if (c >= '0' && c <= '9') digits += c;
    }
    exp10 = 0;
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exp10);
}

struct Spec {
    bool minus = false, plus = false, sharp = false, space = false, zero = false;
    int width = -1, prec = -1;
};

std::string pad(std::string s, const Spec& sp, bool numeric) {
    if (sp.width < 0) return s;
    size_t runes = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) runes++;
    }
    if (runes >= static_cast<size_t>(sp.width)) return s;
    const size_t n = static_cast<size_t>(sp.width) - runes;
    if (sp.minus) return s + std::string(n, ' ');
    if (sp.zero && numeric) {
        size_t signLen = (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) ? 1 : 0;
        return s.substr(0, signLen) + std::string(n, '0') + s.substr(signLen);
    }
    return std::string(n, ' ') + s;
}

std::string formatInt(bool neg, uint64_t mag, char verb, const Spec& sp) {
    std::string digits;
    const int base = verb == 'x' || verb == 'X' ? 16 : verb == 'o' ? 8 : verb == 'b' ? 2 : 10;
    do {
        char c = kHex[mag % static_cast<uint64_t>(base)];
        if (verb == 'X' && c >= 'a') c = static_cast<char>(c - 'a' + 'A');
        digits.insert(digits.begin(), c);
        mag /= static_cast<uint64_t>(base);
    } while (mag);
    if (sp.prec >= 0 && digits.size() < static_cast<size_t>(sp.prec)) {
        digits.insert(0, static_cast<size_t>(sp.prec) - digits.size(), '0');
    }
    if (sp.sharp) {
        if (base == 16) digits.insert(0, verb == 'X' ? "0X" : "0x");
        if (base == 8 && digits[0] != '0') digits.insert(0, "0");
        if (base == 2) digits.insert(0, "0b");
    }
    if (neg) {
        digits.insert(0, "-");
    } else if (sp.plus) {
        digits.insert(0, "+");
    } else if (sp.space) {
        digits.insert(0, " ");
    }
    return digits;
}

std::string formatFloatVerb(double d, char verb, const Spec& sp, bool single) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? (sp.plus ? "+Inf" : "+Inf") : "-Inf";
    std::string out;
    if ((verb == 'g' || verb == 'G' || verb == 'v') && sp.prec < 0) {
        out = formatFloatShortest(d, single);
    } else {
        char fmtbuf[16];
        const char v = verb == 'v' ? 'g' : verb == 'F' ? 'f' : verb;
        std::snprintf(fmtbuf, sizeof fmtbuf, "%%%s.%d%c", sp.sharp ? "#" : "", sp.prec < 0 ? 6 : sp.prec, v);
        char buf[512];
        // The format is built above from a fixed set of flags, a precision and a verb.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::snprintf(buf, sizeof buf, fmtbuf, d);
#pragma GCC diagnostic pop
        out = buf;
    }
    if (sp.plus && !out.empty() && out[0] != '-') out.insert(0, "+");
    return out;
}

std::string formatString(std::string_view s, char verb, const Spec& sp) {
    if (verb == 'q') return quote(s);
    if (verb == 'x' || verb == 'X') {
        std::string out;
        for (unsigned char c : s) {
            out += verb == 'x' ? kHex[c >> 4] : static_cast<char>(std::toupper(kHex[c >> 4]));
            out += verb == 'x' ? kHex[c & 15] : static_cast<char>(std::toupper(kHex[c & 15]));
        }
        return out;
    }
    if (sp.prec >= 0) {
        size_t i = 0;
        int n = 0;
        while (i < s.size() && n < sp.prec) {
            int32_t r;
            i += static_cast<size_t>(decodeUtf8(s, i, r));
            n++;
        }
        return std::string(s.substr(0, i));
    }
    return std::string(s);
}

std::string badVerb(char verb, const FmtArg& a) {
    std::string t = a.kind() == FmtArg::Kind::Val ? typeNameOf(a.value()) : "?";
    return std::string("%!") + verb + "(" + t + ")";
}

std::string formatOne(const FmtArg& a, char verb, const Spec& sp) {
    using K = FmtArg::Kind;
    if (verb == 'T') {
        switch (a.kind()) {
        case K::Str: return "string";
        case K::Int: return "int";
        case K::Uint: return "uint";
        case K::F64: return "float64";
        case K::F32: return "float32";
        case K::Bool: return "bool";
        case K::Val: return typeNameOf(a.value());
        case K::Err: return a.error() ? "error" : "<nil>";
        }
    }
    switch (a.kind()) {
    case K::Str:
        return formatString(a.str(), verb, sp);
    case K::Bool:
        return a.i64() ? "true" : "false";
    case K::Int:
    case K::Uint: {
        const bool neg = a.kind() == K::Int && a.i64() < 0;
        const uint64_t mag = a.kind() == K::Uint ? a.u64()
            : neg                               ? 0 - static_cast<uint64_t>(a.i64())
                                                : static_cast<uint64_t>(a.i64());
        if (verb == 'c') {
            std::string out;
            appendUtf8(out, static_cast<int32_t>(a.i64()));
            return out;
        }
        if (verb == 'q') return quoteRune(a.i64());
        if (verb == 'U') {
            char buf[32];
            std::snprintf(buf, sizeof buf, "U+%04llX", static_cast<unsigned long long>(mag));
            return buf;
        }
        if (verb == 'e' || verb == 'f' || verb == 'g' || verb == 'E' || verb == 'G') {
            return badVerb(verb, a);
        }
        return formatInt(neg, mag, verb == 'v' || verb == 's' ? 'd' : verb, sp);
    }
    case K::F64:
    case K::F32:
        return formatFloatVerb(a.f64(), verb, sp, a.kind() == K::F32);
    case K::Err:
        return a.error() ? formatString(a.error()->text(), verb == 'w' || verb == 'v' ? 's' : verb, sp) : "<nil>";
    case K::Val: {
        const Value& v = a.value();
        switch (v.tag()) {
        case Tag::Int: return formatOne(FmtArg(static_cast<long long>(v.asInt())), verb, sp);
        case Tag::Uint: return formatOne(FmtArg(static_cast<unsigned long long>(v.asUint())), verb, sp);
        case Tag::Float: return formatOne(FmtArg(v.asFloat()), verb, sp);
        case Tag::Bool: return formatOne(FmtArg(v.asBool()), verb, sp);
        case Tag::String: return formatString(v.asStr(), verb == 'v' ? 's' : verb, sp);
        case Tag::Null: return verb == 'q' ? "\"<nil>\"" : "<nil>";
        case Tag::Object: {
            std::string s = defaultForm(v);
            return verb == 'q' ? quote(s) : s;
        }
        }
        return {};
    }
    }
    return {};
}

} // namespace

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        int32_t r;
        const int n = decodeUtf8(s, i, r);
        if (r < 0) {
            const auto b = static_cast<unsigned char>(s[i]);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            appendEscapedRune(out, r, '"');
        }
        i += static_cast<size_t>(n);
    }
    out += '"';
    return out;
}

std::string formatFloatShortest(double d, bool single) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    std::string out;
    if (std::signbit(d)) out += '-';
    if (d == 0) return out + "0";
    std::string digits;
    int exp10 = 0;
    shortestDigits(std::fabs(d), single, digits, exp10);
    if (exp10 < -4 || exp10 >= 6) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, "e%c%02d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
        out += buf;
    } else if (exp10 < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exp10 - 1), '0');
        out += digits;
    } else {
        const auto intLen = static_cast<size_t>(exp10) + 1;
        if (digits.size() <= intLen) {
            out += digits;
            out.append(intLen - digits.size(), '0');
        } else {
            out.append(digits, 0, intLen);
            out += '.';
            out.append(digits, intLen);
        }
    }
    return out;
}

std::string defaultForm(const Value& v) {
    switch (v.tag()) {
    case Tag::Null: return "<nil>";
    case Tag::Bool: return v.asBool() ? "true" : "false";
    case Tag::Int: return std::to_string(v.asInt());
    case Tag::Uint: return std::to_string(v.asUint());
    case Tag::Float: return formatFloatShortest(static_cast<double>(v.asFloat()), true);
    case Tag::String: return std::string(v.asStr());
    case Tag::Object: {
        std::string s;
        if (v.asObject()->naturalString(s)) return s;
        return "<" + v.asObject()->hostTypeName() + ">";
    }
    }
    return {};
}

std::string typeNameOf(const Value& v) {
    switch (v.tag()) {
    case Tag::Null: return "<nil>";
    case Tag::Bool: return "bool";
    case Tag::Int: return "int";
    case Tag::Uint: return "uint";
    case Tag::Float: return "float32";
    case Tag::String: return "string";
    case Tag::Object: return v.asObject()->hostTypeName();
    }
    return {};
}

std::string vformat(std::string_view fmt, std::span<const FmtArg> args) {
    std::string out;
    out.reserve(fmt.size() + 16 * args.size());
    size_t argi = 0;
    for (size_t i = 0; i < fmt.size(); i++) {
        const char c = fmt[i];
        if (c != '%') {
            out += c;
            continue;
        }
        Spec sp;
        size_t j = i + 1;
        for (; j < fmt.size(); j++) {
            const char f = fmt[j];
            if (f == '-') {
                sp.minus = true;
            } else if (f == '+') {
                sp.plus = true;
            } else if (f == '#') {
                sp.sharp = true;
            } else if (f == ' ') {
                sp.space = true;
            } else if (f == '0') {
                sp.zero = true;
            } else {
                break;
            }
        }
        while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
            sp.width = (sp.width < 0 ? 0 : sp.width * 10) + (fmt[j++] - '0');
        }
        if (j < fmt.size() && fmt[j] == '.') {
            sp.prec = 0;
            j++;
            while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') sp.prec = sp.prec * 10 + (fmt[j++] - '0');
        }
        if (j >= fmt.size()) {
            out += "%!(NOVERB)";
            break;
        }
        const char verb = fmt[j];
        i = j;
        if (verb == '%') {
            out += '%';
            continue;
        }
        if (argi >= args.size()) {
            out += std::string("%!") + verb + "(MISSING)";
            continue;
        }
        const FmtArg& a = args[argi++];
        const bool numeric = a.kind() != FmtArg::Kind::Str && verb != 's' && verb != 'q' && verb != 'T';
        out += pad(formatOne(a, verb, sp), sp, numeric);
    }
    return out;
}

} // namespace orvek
