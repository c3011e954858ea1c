// The pattern formatters behind dt::fmt and the routines they share: padding, fractions,
// quoted literals and the seconds field with its optional fraction run.
#include "text/date_time_pattern.h"

#include "kernel/error.h"
#include "kernel/format.h"
#include "text/interval.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <climits>

namespace orvek {

namespace {

constexpr std::array<const char*, 7> kWeekdayNames
    = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kMonthNames = {"January", "February", "March", "April", "May",
    "June", "July", "August", "September", "October", "November", "December"};

// Letters are the bytes whose Latin-1 character is a letter; every other byte is plain text.
bool isPatternLetter(unsigned char b) {
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return true;
    if (b == 0xAA || b == 0xB5 || b == 0xBA) return true;
    return b >= 0xC0 && b != 0xD7 && b != 0xF7;
}

size_t runLength(std::string_view p, size_t i) {
    size_t j = i;
    while (j < p.size() && p[j] == p[i])
        j++;
    return j - i;
}

// A field's width: the run's length, at least two.
int fieldWidth(size_t run) {
    return static_cast<int>(std::clamp<size_t>(run, 2, INT_MAX));
}

std::string padInt(int32_t n, int width, char pad) {
    const uint32_t mag = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    std::string digits = std::to_string(mag);
    if (digits.size() < static_cast<size_t>(width))
        digits.insert(0, static_cast<size_t>(width) - digits.size(), pad);
    return digits;
}

// From the byte after the opening quote up to the closing one; a doubled quote inside stands
// for one quote. Returns the position after the closing quote.
size_t scanQuotedLiteral(std::string_view p, size_t open, std::string& out) {
    size_t i = open + 1;
    while (i < p.size()) {
        if (p[i] != '\'') {
            out += p[i++];
        } else if (i + 1 < p.size() && p[i + 1] == '\'') {
            out += '\'';
            i += 2;
        } else {
            return i + 1;
        }
    }
    raise("dt::fmt: unterminated quoted literal");
}

struct SecondsRun {
    size_t run;
    size_t frac;
};

// The run of "s" at i, and the run of "s" after a "." that directly follows it, if any.
SecondsRun scanSecondsAndFrac(std::string_view p, size_t i) {
    const size_t run = runLength(p, i);
    const size_t dot = i + run;
    if (dot + 1 < p.size() && p[dot] == '.' && p[dot + 1] == 's')
        return {run, runLength(p, dot + 1)};
    return {run, 0};
}

size_t appendSeconds(std::string_view p, size_t i, int32_t sec, int32_t nsec, std::string& out) {
    const SecondsRun r = scanSecondsAndFrac(p, i);
    out += padZeroInt(sec, fieldWidth(r.run));
    if (r.frac == 0) return i + r.run;
    out += '.';
    out += fracDigitsFromNsec(nsec, static_cast<int>(std::min<size_t>(r.frac, 9)));
    return i + r.run + 1 + r.frac;
}

// The UTC fields of a DateTime as the 32-bit numbers the patterns print.
struct DateFields {
    int32_t year, month, day, hour, minute, second, nsec, weekday;
};

DateFields dateFieldsUtc(const DateTimeData& t) {
    const CivilTime c = civilTimeUtc(t);
    const auto year = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(c.year)));
    return {year, c.month, c.day, c.hour, c.minute, c.second, c.nsec, c.weekday};
}

void appendWeekday(const DateFields& f, std::string_view run, std::string& out) {
    if (run.size() != 3 && run.size() != 4)
        raisef("dt::fmt DateTime: unsupported weekday run %q (use EEE or EEEE)", run);
    const std::string_view name = kWeekdayNames[static_cast<size_t>(f.weekday)];
    out += run.size() == 3 ? name.substr(0, 3) : name;
}

void appendMonth(const DateFields& f, std::string_view run, std::string& out) {
    const std::string_view name = kMonthNames[static_cast<size_t>(f.month - 1)];
    switch (run.size()) {
    case 1:
        out += std::to_string(f.month);
        return;
    case 2:
        out += padZeroInt(f.month, 2);
        return;
    case 3:
        out += name.substr(0, 3);
        return;
    case 4:
        out += name;
        return;
    default:
        raisef("dt::fmt DateTime: unsupported month run %q (use M, MM, MMM, or MMMM)", run);
    }
}

void appendDay(const DateFields& f, std::string_view run, std::string& out) {
    if (run.size() != 1 && run.size() != 2)
        raisef("dt::fmt DateTime: unsupported day run %q (use d or dd)", run);
    out += padZeroInt(f.day, static_cast<int>(run.size()));
}

void appendYear(const DateFields& f, std::string_view run, std::string& out) {
    if (run.size() == 2) {
        out += padZeroInt(f.year % 100, 2);
    } else if (run.size() == 4) {
        out += padZeroInt(f.year, 4);
    } else {
        raisef("dt::fmt DateTime: unsupported year run %q (use yy or yyyy)", run);
    }
}

// The fields whose form a run selects; false when the byte starts none of them.
bool appendRunField(const DateFields& f, std::string_view run, std::string& out) {
    switch (run[0]) {
    case 'E':
        appendWeekday(f, run, out);
        return true;
    case 'M':
        appendMonth(f, run, out);
        return true;
    case 'd':
        appendDay(f, run, out);
        return true;
    case 'y':
        appendYear(f, run, out);
        return true;
    case 'H':
        out += padZeroInt(f.hour, fieldWidth(run.size()));
        return true;
    case 'h':
        out += padZeroInt(f.hour % 12 == 0 ? 12 : f.hour % 12, fieldWidth(run.size()));
        return true;
    case 'm':
        out += padZeroInt(f.minute, fieldWidth(run.size()));
        return true;
    default:
        return false;
    }
}

// Formats the token at i and returns the position after it.
size_t dateTimeToken(const DateFields& f, std::string_view p, size_t i, std::string& out) {
    const char c = p[i];
    switch (c) {
    case '\'':
        return scanQuotedLiteral(p, i, out);
    case 'A':
    case 'a':
        out += f.hour < 12 ? (c == 'A' ? "AM" : "am") : (c == 'A' ? "PM" : "pm");
        return i + 1;
    case 'T':
    case 'Z':
        out += c;
        return i + 1;
    case 's':
        return appendSeconds(p, i, f.second, f.nsec, out);
    default:
        break;
    }
    const std::string_view run = p.substr(i, runLength(p, i));
    if (appendRunField(f, run, out)) return i + run.size();
    if (isPatternLetter(static_cast<unsigned char>(c)))
        raisef("dt::fmt DateTime: unknown token starting at %q", p.substr(i));
    out += c;
    return i + 1;
}

// Unicode simple lower case of every character; bytes that start no valid UTF-8 sequence
// are kept as they are.
std::string lowerCasePattern(std::string_view p) {
    std::string out;
    out.reserve(p.size());
    for (size_t i = 0; i < p.size();) {
        const auto b = static_cast<unsigned char>(p[i]);
        if (b < 0x80) {
            out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
            i++;
            continue;
        }
        int32_t rune = 0;
        const int n = decodeUtf8(p, i, rune);
        if (rune < 0) {
            out += p[i];
        } else {
            appendUtf8(out, utf8proc_tolower(rune));
        }
        i += static_cast<size_t>(n);
    }
    return out;
}

struct IntervalFields {
    bool negative;
    int32_t days, hours, minutes, seconds, nsec;
};

struct IntervalUnits {
    bool d, h, m, s;
};

// Each present unit takes the whole units of what the larger present units left; what lies
// below the smallest present unit is dropped.
IntervalFields splitInterval(int64_t nanos, IntervalUnits u) {
    constexpr uint64_t kSec = 1'000'000'000;
    uint64_t rest = magnitudeOf(nanos);
    auto take = [&rest](bool present, uint64_t unit) -> uint64_t {
        if (!present) return 0;
        const uint64_t n = rest / unit;
        rest %= unit;
        return n;
    };
    const uint64_t days = take(u.d, 86'400 * kSec);
    const uint64_t hours = take(u.h, 3'600 * kSec);
    const uint64_t minutes = take(u.m, 60 * kSec);
    const uint64_t seconds = take(u.s, kSec);
    const uint64_t nsec = u.s ? rest : 0;
    // Only the seconds can pass 32 bits (a span of 68 years or more in seconds alone); they
    // keep their low 32 bits.
    auto cut = [](uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
    return {nanos < 0, cut(days), cut(hours), cut(minutes), cut(seconds), cut(nsec)};
}

size_t intervalToken(const IntervalFields& f, std::string_view original, std::string_view p,
    size_t i, std::string& out) {
    const char c = p[i];
    const size_t run = runLength(p, i);
    switch (c) {
    case '\'':
        return scanQuotedLiteral(p, i, out);
    case '+':
        out += f.negative ? '-' : ' ';
        return i + 1;
    case 's':
        return appendSeconds(p, i, f.seconds, f.nsec, out);
    case 'd':
        out += padSpaceInt(f.days, static_cast<int>(std::min<size_t>(run, INT_MAX)));
        return i + run;
    case 'h':
        out += padZeroInt(f.hours, fieldWidth(run));
        return i + run;
    case 'm':
        out += padZeroInt(f.minutes, fieldWidth(run));
        return i + run;
    default:
        if (isPatternLetter(static_cast<unsigned char>(c))) {
            raisef("dt::fmt Interval: unknown token starting at %q",
                original.substr(std::min(i, original.size())));
        }
        out += c;
        return i + 1;
    }
}

} // namespace

std::string padZeroInt(int32_t n, int width) {
    return padInt(n, width, '0');
}

std::string padSpaceInt(int32_t n, int width) {
    return padInt(n, width, ' ');
}

std::string fracDigitsFromNsec(int32_t nanos, int digits) {
    digits = std::clamp(digits, 1, 9);
    int32_t div = 1;
    for (int k = digits; k < 9; k++)
        div *= 10;
    return padZeroInt(nanos / div, digits);
}

std::string formatDateTimePattern(const DateTimeData& t, std::string_view pattern) {
    const DateFields f = dateFieldsUtc(t);
    std::string out;
    size_t i = 0;
    while (i < pattern.size()) {
        i = dateTimeToken(f, pattern, i, out);
        checkTextLength(out.size(), "dt::fmt");
    }
    return out;
}

std::string formatIntervalPattern(int64_t nanos, std::string_view pattern) {
    const std::string p = lowerCasePattern(pattern);
    auto has = [&p](char c) { return p.find(c) != std::string::npos; };
    const IntervalUnits units {has('d'), has('h'), has('m'), has('s')};
    if (!units.d && !units.h && !units.m && !units.s)
        raisef("dt::fmt Interval: pattern %q has no duration fields", pattern);
    const IntervalFields f = splitInterval(nanos, units);
    std::string out;
    if (f.negative && !has('+')) out += '-';
    size_t i = 0;
    while (i < p.size()) {
        i = intervalToken(f, pattern, p, i, out);
        checkTextLength(out.size(), "dt::fmt");
    }
    return out;
}

} // namespace orvek
