// Field defaults as text and the strict reading of Int and Float entries. The float text is
// checked against the grammar first and only then handed to strtod_l in the C locale, because
// the C library alone takes more than the grammar allows ("0x10" without its exponent, a sign
// before "nan") and std::from_chars cannot tell an overflow from an underflow.
#include "tui/field_entry.h"

#include "kernel/format.h"
#include "kernel/ops.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace orvek::tui {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Digits (of the kind the test takes) with at most one point among them; how many digits.
int mantissaDigits(std::string_view s, size_t& i, bool (*digit)(char)) {
    int n = 0;
    bool point = false;
    for (; i < s.size(); i++) {
        if (digit(s[i])) {
            n++;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    return n;
}

// An exponent letter, an optional sign and at least one decimal digit, ending the text.
bool exponentEnds(std::string_view s, size_t i, char letter) {
    if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != letter) return false;
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    const size_t digits = i;
    while (i < s.size() && isDigit(s[i]))
        i++;
    return i > digits && i == s.size();
}

bool isFloatSyntax(std::string_view s) {
    size_t i = 0;
    const bool signed_ = !s.empty() && (s[0] == '+' || s[0] == '-');
    if (signed_) i++;
    const std::string word = asciiLower(s.substr(i));
    if (word == "inf" || word == "infinity") return true;
    if (word == "nan") return !signed_;
    if (word.starts_with("0x")) {
        i += 2;
        return mantissaDigits(s, i, isHexDigit) > 0 && exponentEnds(s, i, 'p');
    }
    if (mantissaDigits(s, i, isDigit) == 0) return false;
    return i == s.size() || exponentEnds(s, i, 'e');
}

locale_t cLocale() {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Round to nearest, ties to even: from halfway between the largest Float and the next power of
// two on, the magnitude rounds to infinity. Converting such a double with a cast is undefined.
float roundToFloat(double d) {
    constexpr double kHalfwayPastMax = 0x1.ffffffp127;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    if (std::fabs(d) >= kHalfwayPastMax) return d > 0 ? kInf : -kInf;
    return static_cast<float>(d);
}

} // namespace

std::string formatDefault(std::string_view, FieldKind kind, const Value& defaultValue) {
    switch (kind) {
    case FieldKind::String:
        return std::string(defaultValue.asStr());
    case FieldKind::Int:
        return std::to_string(defaultValue.asInt());
    case FieldKind::Float:
        return formatNaturalFloat(defaultValue.asFloat());
    case FieldKind::Bool:
        break;
    }
    return {};
}

std::optional<int32_t> parseIntEntry(std::string_view text) {
    std::string_view s = trimUnicodeSpace(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (!isDigit(c)) return std::nullopt;
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc {} || end != s.data() + s.size()) return std::nullopt;
    const uint64_t limit = negative ? uint64_t {1} << 31 : (uint64_t {1} << 31) - 1;
    if (magnitude > limit) return std::nullopt;
    const auto wide = static_cast<int64_t>(magnitude);
    return static_cast<int32_t>(negative ? -wide : wide);
}

std::optional<float> parseFloatEntry(std::string_view text) {
    const std::string s(trimUnicodeSpace(text));
    if (!isFloatSyntax(s)) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double d = ::strtod_l(s.c_str(), &end, cLocale());
    if (end != s.c_str() + s.size()) return std::nullopt;
    // Only an overflow gives HUGE_VAL with ERANGE; an underflow gives a value near zero.
    if (errno == ERANGE && std::isinf(d)) return std::nullopt;
    return roundToFloat(d);
}

} // namespace orvek::tui
