// The formatter behind every message of the system.
#include "kernel/format.h"

#include "kernel/error.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

namespace orvek {

Error FmtArg::error() const {
    return kind_ == Kind::Err ? *e_ : nullptr;
}

namespace {

const char kHex[] = "0123456789abcdef";
const char kUpperHex[] = "0123456789ABCDEF";

void appendEscapedRune(std::string& out, int32_t r, char quoteChar) {
    static constexpr std::pair<int32_t, std::string_view> kEscapes[]
        = {{'\a', "\\a"}, {'\b', "\\b"}, {'\f', "\\f"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"},
            {'\v', "\\v"}, {'\\', "\\\\"}};
    for (const auto& [c, escaped] : kEscapes) {
        if (r == c) {
            out += escaped;
            return;
        }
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
    std::from_chars(
        text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exp10);
}

// The flags, width and precision of one % directive.
struct Directive {
    bool minus = false, plus = false, sharp = false, space = false, zero = false;
    int width = -1, prec = -1;
};

size_t runeLength(std::string_view s) {
    size_t runes = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) runes++;
    }
    return runes;
}

// Pads to the width with blanks, on the right under the "-" flag. Zeros are never added here:
// numbers put them in front of their digits themselves, after the sign.
std::string pad(std::string s, const Directive& sp) {
    const size_t runes = runeLength(s);
    if (sp.width < 0 || runes >= static_cast<size_t>(sp.width)) return s;
    const std::string fill(static_cast<size_t>(sp.width) - runes, ' ');
    return sp.minus ? s + fill : fill + s;
}

std::string signOf(bool negative, const Directive& sp) {
    if (negative) return "-";
    if (sp.plus) return "+";
    return sp.space ? " " : "";
}

// The zero flag fills the width with zeros between the sign and the digits.
std::string zeroFilled(std::string sign, std::string body, const Directive& sp) {
    if (sp.zero && !sp.minus && sp.width > 0) {
        const size_t have = sign.size() + runeLength(body);
        if (have < static_cast<size_t>(sp.width)) {
            body.insert(0, static_cast<size_t>(sp.width) - have, '0');
        }
    }
    return sign + body;
}

// An integer in base 2, 8, 10 or 16. An explicit precision is the least number of digits,
// and then the zero flag is ignored; a precision of 0 prints the value 0 as no digits. The
// "#" prefix goes in front of any zero fill, as printf conventions have it.
std::string formatInt(bool neg, uint64_t mag, char verb, const Directive& sp) {
    const int base = verb == 'x' || verb == 'X' ? 16 : verb == 'o' ? 8 : verb == 'b' ? 2 : 10;
    const char* digitChars = verb == 'X' ? kUpperHex : kHex;
    std::string digits;
    if (mag != 0 || sp.prec != 0) {
        for (uint64_t m = mag; m != 0 || digits.empty(); m /= static_cast<uint64_t>(base)) {
            digits.insert(digits.begin(), digitChars[m % static_cast<uint64_t>(base)]);
        }
    }
    const std::string sign = signOf(neg, sp);
    size_t least = sp.prec > 0 ? static_cast<size_t>(sp.prec) : 0;
    if (sp.prec < 0 && sp.zero && !sp.minus && sp.width > static_cast<int>(sign.size())) {
        least = static_cast<size_t>(sp.width) - sign.size();
    }
    if (digits.size() < least) digits.insert(0, least - digits.size(), '0');
    if (sp.sharp) {
        if (base == 16) digits.insert(0, verb == 'X' ? "0X" : "0x");
        if (base == 8 && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");
        if (base == 2) digits.insert(0, "0b");
    }
    return pad(sign + digits, sp);
}

// A C conversion of one float into a text of whatever length it needs: a precision of a
// thousand digits gives a thousand digits. The formats come from this file only: a literal,
// or one built from the "#" flag, a precision and a float verb.
template <class... A> std::string printfToString(const char* fmt, A... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
    std::snprintf(out.data(), out.size() + 1, fmt, args...);
#pragma GCC diagnostic pop
    return out;
}

// The hexadecimal form of a float: a mantissa with a leading 1 and a binary exponent of at
// least two digits (0x1.8p+01).
std::string formatHexFloat(double d, char verb, const Directive& sp) {
    std::string out = sp.prec >= 0
        ? printfToString(verb == 'X' ? "%.*A" : "%.*a", sp.prec, std::fabs(d))
        : printfToString(verb == 'X' ? "%A" : "%a", std::fabs(d));
    const size_t p = out.find_first_of("pP");
    if (p != std::string::npos && out.size() - p == 3) out.insert(p + 2, "0");
    return out;
}

bool isFloatVerb(char verb) {
    return std::string_view("eEfFgGvxX").find(verb) != std::string_view::npos;
}

// The digits of a finite float without its sign. With no precision, "g" and "v" give the
// shortest digits that read back as the value (of single precision for a float32).
std::string floatDigits(double d, char verb, const Directive& sp, bool single) {
    if (verb == 'x' || verb == 'X') return formatHexFloat(d, verb, sp);
    const double a = std::fabs(d);
    if ((verb == 'g' || verb == 'G' || verb == 'v') && sp.prec < 0) {
        std::string out = formatFloatShortest(a, single);
        if (verb == 'G') std::replace(out.begin(), out.end(), 'e', 'E');
        return out;
    }
    char fmt[16];
    const char v = verb == 'v' ? 'g' : verb == 'F' ? 'f' : verb;
    std::snprintf(fmt, sizeof fmt, "%%%s.%d%c", sp.sharp ? "#" : "", sp.prec < 0 ? 6 : sp.prec, v);
    return printfToString(fmt, a);
}

// NaN and the infinities are words, never filled with zeros; +Inf keeps its sign always.
std::string formatFloatVerb(double d, char verb, const Directive& sp, bool single) {
    if (std::isnan(d)) return pad(signOf(false, sp) + "NaN", sp);
    if (std::isinf(d)) return pad(d > 0 ? (sp.space && !sp.plus ? " Inf" : "+Inf") : "-Inf", sp);
    return pad(zeroFilled(signOf(std::signbit(d), sp), floatDigits(d, verb, sp, single), sp), sp);
}

// At most prec characters of the text, when a precision is given.
std::string_view truncatedToPrecision(std::string_view s, const Directive& sp) {
    if (sp.prec < 0) return s;
    size_t i = 0;
    for (int n = 0; i < s.size() && n < sp.prec; n++) {
        int32_t r;
        i += static_cast<size_t>(decodeUtf8(s, i, r));
    }
    return s.substr(0, i);
}

std::string hexOfBytes(std::string_view s, char verb) {
    const char* digits = verb == 'X' ? kUpperHex : kHex;
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string fmtArgTypeName(const FmtArg& a) {
    using K = FmtArg::Kind;
    switch (a.kind()) {
    case K::Str:
        return "string";
    case K::Int:
        return "int";
    case K::Uint:
        return "uint";
    case K::F64:
        return "float64";
    case K::F32:
        return "float32";
    case K::Bool:
        return "bool";
    case K::Val:
        return typeNameOf(a.value());
    case K::Err:
        return a.error() ? "error" : "<nil>";
    }
    return {};
}

std::string formatOne(const FmtArg& a, char verb, const Directive& sp);

// A verb that does not fit the argument names both: %!d(string=hi).
std::string badVerb(std::string_view verb, const FmtArg& a) {
    return "%!" + std::string(verb) + "(" + fmtArgTypeName(a) + "=" + formatOne(a, 'v', Directive())
        + ")";
}

std::string badVerb(char verb, const FmtArg& a) {
    return badVerb(std::string_view(&verb, 1), a);
}

std::string formatString(const FmtArg& a, std::string_view s, char verb, const Directive& sp) {
    switch (verb) {
    case 'v':
    case 's':
        return pad(std::string(truncatedToPrecision(s, sp)), sp);
    case 'q':
        return pad(quote(truncatedToPrecision(s, sp)), sp);
    case 'x':
    case 'X':
        return pad(hexOfBytes(s, verb), sp);
    default:
        return badVerb(verb, a);
    }
}

std::string formatInteger(const FmtArg& a, char verb, const Directive& sp) {
    const bool neg = a.kind() == FmtArg::Kind::Int && a.i64() < 0;
    const uint64_t bits = a.kind() == FmtArg::Kind::Uint ? a.u64() : static_cast<uint64_t>(a.i64());
    const uint64_t mag = neg ? 0 - bits : bits;
    switch (verb) {
    case 'c': {
        std::string out;
        appendUtf8(out, bits > 0x10FFFF ? -1 : static_cast<int32_t>(bits));
        return pad(out, sp);
    }
    case 'q':
        return pad(quoteRune(bits > 0x10FFFF ? -1 : static_cast<int64_t>(bits)), sp);
    case 'U': {
        char buf[32];
        std::snprintf(buf, sizeof buf, "U+%04llX", static_cast<unsigned long long>(bits));
        return pad(buf, sp);
    }
    case 'v':
    case 'd':
    case 'x':
    case 'X':
    case 'o':
    case 'b':
        return formatInt(neg, mag, verb == 'v' ? 'd' : verb, sp);
    default:
        return badVerb(verb, a);
    }
}

std::string formatValue(const FmtArg& a, char verb, const Directive& sp) {
    const Value& v = a.value();
    switch (v.tag()) {
    case Tag::Int:
        return formatOne(FmtArg(static_cast<long long>(v.asInt())), verb, sp);
    case Tag::Uint:
        return formatOne(FmtArg(static_cast<unsigned long long>(v.asUint())), verb, sp);
    case Tag::Float:
        return formatOne(FmtArg(v.asFloat()), verb, sp);
    case Tag::Bool:
        return formatOne(FmtArg(v.asBool()), verb, sp);
    case Tag::String:
        return formatString(a, v.asStr(), verb, sp);
    case Tag::Null:
        return pad(verb == 'q' ? "\"<nil>\"" : "<nil>", sp);
    case Tag::Object: {
        const std::string s = defaultForm(v);
        return pad(verb == 'q' ? quote(s) : s, sp);
    }
    }
    return {};
}

bool setFlag(Directive& sp, char f) {
    switch (f) {
    case '-':
        sp.minus = true;
        return true;
    case '+':
        sp.plus = true;
        return true;
    case '#':
        sp.sharp = true;
        return true;
    case ' ':
        sp.space = true;
        return true;
    case '0':
        sp.zero = true;
        return true;
    default:
        return false;
    }
}

// Reads the digits of a width or precision. No text needs a count above a million, and a
// format string may come from a program: reading stops there, so a huge number can neither
// overflow nor ask for a huge text.
bool readCount(std::string_view fmt, size_t& j, int& n) {
    constexpr int kMaxCount = 1'000'000;
    n = 0;
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
        if (n > kMaxCount) return false;
        n = n * 10 + (fmt[j++] - '0');
    }
    return true;
}

// Reads the flags, width and precision after a "%"; false when no verb follows.
bool readDirective(std::string_view fmt, size_t& j, Directive& sp) {
    while (j < fmt.size() && setFlag(sp, fmt[j]))
        j++;
    if (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9' && !readCount(fmt, j, sp.width)) {
        return false;
    }
    if (j < fmt.size() && fmt[j] == '.' && !readCount(fmt, ++j, sp.prec)) return false;
    return j < fmt.size();
}

// The verb of the directive whose "%" is at i, with its flags, width and precision read into
// sp and i left on the verb's last byte; empty when no verb follows. A character outside ASCII
// is no verb, and is shown whole, never cut in the middle of its UTF-8 sequence.
std::string_view readVerb(std::string_view fmt, size_t& i, Directive& sp) {
    size_t j = i + 1;
    if (!readDirective(fmt, j, sp)) return {};
    int32_t rune;
    const auto verbLength = static_cast<size_t>(decodeUtf8(fmt, j, rune));
    i = j + verbLength - 1;
    return fmt.substr(j, verbLength);
}

// The bytes a text argument gives the result at least: all of them where it is shown whole
// (%s and %v without a precision, %q), twice over in hex; nothing is counted for any other
// argument or verb.
uint64_t leastBytesShown(const FmtArg& a, char verb, const Directive& sp) {
    std::string_view s;
    if (a.kind() == FmtArg::Kind::Str) {
        s = a.str();
    } else if (a.kind() == FmtArg::Kind::Val && a.value().isStr()) {
        s = a.value().asStr();
    } else {
        return 0;
    }
    switch (verb) {
    case 's':
    case 'v':
    case 'q':
        return sp.prec < 0 ? s.size() : 0;
    case 'x':
    case 'X':
        return 2 * uint64_t {s.size()};
    default:
        return 0;
    }
}

// What the text arguments alone give the result, asked before any of it is built: texts that
// share one buffer many times over can lead past the bound of a String without using memory.
uint64_t leastTextBytes(std::string_view fmt, std::span<const FmtArg> args) {
    uint64_t n = 0;
    size_t argi = 0;
    for (size_t i = fmt.find('%'); i < fmt.size() && argi < args.size(); i = fmt.find('%', i + 1)) {
        Directive sp;
        const std::string_view verb = readVerb(fmt, i, sp);
        if (verb.empty()) break;
        if (verb == "%") continue;
        const FmtArg& a = args[argi++];
        if (verb.size() == 1) n += leastBytesShown(a, verb[0], sp);
    }
    return n;
}

std::string formatOne(const FmtArg& a, char verb, const Directive& sp) {
    using K = FmtArg::Kind;
    if (verb == 'T') return pad(fmtArgTypeName(a), sp);
    switch (a.kind()) {
    case K::Str:
        return formatString(a, a.str(), verb, sp);
    case K::Bool:
        if (verb != 'v' && verb != 't') return badVerb(verb, a);
        return pad(a.i64() ? "true" : "false", sp);
    case K::Int:
    case K::Uint:
        return formatInteger(a, verb, sp);
    case K::F64:
    case K::F32:
        if (!isFloatVerb(verb)) return badVerb(verb, a);
        return formatFloatVerb(a.f64(), verb, sp, a.kind() == K::F32);
    case K::Err:
        if (!a.error()) return pad("<nil>", sp);
        return formatString(a, a.error()->text(), verb == 'w' ? 's' : verb, sp);
    case K::Val:
        return formatValue(a, verb, sp);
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
        std::snprintf(
            buf, sizeof buf, "e%c%02d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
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
    case Tag::Null:
        return "<nil>";
    case Tag::Bool:
        return v.asBool() ? "true" : "false";
    case Tag::Int:
        return std::to_string(v.asInt());
    case Tag::Uint:
        return std::to_string(v.asUint());
    case Tag::Float:
        return formatFloatShortest(static_cast<double>(v.asFloat()), true);
    case Tag::String:
        return std::string(v.asStr());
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
    case Tag::Null:
        return "<nil>";
    case Tag::Bool:
        return "bool";
    case Tag::Int:
        return "int";
    case Tag::Uint:
        return "uint";
    case Tag::Float:
        return "float32";
    case Tag::String:
        return "string";
    case Tag::Object:
        return v.asObject()->hostTypeName();
    }
    return {};
}

std::string vformat(std::string_view fmt, std::span<const FmtArg> args, std::string_view who) {
    checkTextLength(leastTextBytes(fmt, args), who);
    std::string out;
    out.reserve(fmt.size() + 16 * args.size());
    // Each piece is added once it is known to fit.
    auto append = [&](std::string_view piece) {
        checkTextLength(uint64_t {out.size()} + piece.size(), who);
        out += piece;
    };
    size_t argi = 0;
    for (size_t i = 0; i < fmt.size(); i++) {
        if (fmt[i] != '%') {
            const size_t end = std::min(fmt.find('%', i), fmt.size());
            append(fmt.substr(i, end - i));
            i = end - 1;
            continue;
        }
        Directive sp;
        const std::string_view verb = readVerb(fmt, i, sp);
        if (verb.empty()) {
            append("%!(NOVERB)");
            break;
        }
        if (verb == "%") {
            append("%");
        } else if (argi >= args.size()) {
            append("%!" + std::string(verb) + "(MISSING)");
        } else if (verb.size() > 1) {
            append(badVerb(verb, args[argi++]));
        } else {
            append(formatOne(args[argi++], verb[0], sp));
        }
    }
    return out;
}

} // namespace orvek
