// The calendar in 64-bit arithmetic over eras of 400 years, the local zone through the C
// library (so TZ and the system's zone data are honoured), the clocks, and the DateTime texts.
#include "text/date_time.h"

#include "kernel/builtin_catalog.h"
#include "kernel/format.h"

#include <algorithm>
#include <ctime>
#include <limits>

namespace orvek {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
// A Gregorian era: 146,097 days, after which dates and weekdays repeat exactly.
constexpr int64_t kDaysPerEra = 146'097;
// 12,622,780,800 seconds. A time moved by a multiple of this keeps its month, day, weekday and
// time of day; only the year changes, by 400 for each era.
constexpr int64_t kSecondsPerEra = kDaysPerEra * kSecondsPerDay;
// Days from 0000-03-01 to 0001-01-01: the calendar below counts years from March, so that
// the leap day ends the year.
constexpr int64_t kMarchEpochDays = 306;

// C++ division truncates toward zero, so a quotient with a remainder and operands of opposite sign
// is lowered by one: -1 / 86,400 gives 0 here but must be day -1. The divisor must not be zero.
constexpr int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Without multiplying back, which overflows for a near the ends of the range.
constexpr int64_t floorMod(int64_t a, int64_t b) {
    const int64_t r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Both operands positive.
constexpr int64_t ceilDiv(int64_t a, int64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

struct CivilDate {
    int64_t year;
    int32_t month;
    int32_t day;
};

// Day 0 traced through: z is 306, era 0, doe 306, yoe 0, doy 306, mp 10, which gives day 1, month
// 1 and, after the January correction, year 1.
CivilDate civilFromDays(int64_t days) {
    const int64_t z = days + kMarchEpochDays;
    const int64_t era = floorDiv(z, kDaysPerEra);
    const int64_t doe = z - era * kDaysPerEra;
    // The year within the era, 0 to 399. The corrections remove the leap days passed so far, so
    // the last day of a long year does not spill into the next: doe 1460 gives 1459 / 365 = 3, and
    // the era's last day, 146096, gives 145999 / 365 = 399.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months from March, 0 to 11. March to July take 153 days and the pattern of lengths then
    // repeats, so this inverts the (153 * mp + 2) / 5 that gives a month's first day.
    const int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close a March-based year, so they belong to the next calendar year.
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

CivilTime civilFromSeconds(int64_t sec, int32_t nsec) {
    // Floor division keeps the second of day in 0 to 86,399 before year 1 too: second -1 is day -1
    // at 23:59:59.
    const int64_t days = floorDiv(sec, kSecondsPerDay);
    const auto sod = static_cast<int32_t>(floorMod(sec, kSecondsPerDay));
    const CivilDate d = civilFromDays(days);
    // 0001-01-01 was a Monday.
    const auto weekday = static_cast<int32_t>(floorMod(days + 1, 7));
    return {d.year, d.month, d.day, sod / 3600, sod / 60 % 60, sod % 60, nsec, weekday};
}

// Brings a Unix time into the range the C library converts, moving it by whole eras, which
// keeps its date, weekday and so the zone rule in force; what no era move reaches (a 32-bit
// time_t) is clamped to the nearest end.
int64_t probeableUnixSeconds(int64_t unix) {
    constexpr int64_t kProbeLimit = int64_t {1} << 40;
    const int64_t lo = std::max<int64_t>(-kProbeLimit, std::numeric_limits<time_t>::min());
    const int64_t hi = std::min<int64_t>(kProbeLimit, std::numeric_limits<time_t>::max());
    // Rounding the number of eras up brings the time to hi or just below it, less than one era
    // away; the next line does the same from below.
    if (unix > hi) unix -= ceilDiv(unix - hi, kSecondsPerEra) * kSecondsPerEra;
    if (unix < lo) unix += ceilDiv(lo - unix, kSecondsPerEra) * kSecondsPerEra;
    return std::clamp(unix, lo, hi);
}

int64_t saturatingSub(int64_t a, int64_t b) {
    int64_t r = 0;
    // A subtraction overflows only when the signs differ, so the sign of b alone tells which end
    // was passed.
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kInt64Max : kInt64Min;
    return r;
}

} // namespace

// The inverse of civilFromDays. For 1970-01-01, y is 1969, era 4, yoe 369 and mp 10, so doe is
// 135,080 and the result 719,162 days, which times 86,400 is kUnixEpochSeconds.
int64_t daysFromCivil(int64_t year, int32_t month, int64_t day) {
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t mp = month > 2 ? month - 3 : month + 9;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + (153 * mp + 2) / 5;
    // The day is added linearly, so day 0 is the last day of the month before and day 32 of
    // January is February 1.
    return era * kDaysPerEra + doe - kMarchEpochDays + (day - 1);
}

int64_t localOffsetSeconds(int64_t sec) {
    int64_t unix = 0;
    // The constant is positive, so only a time near the bottom of the range overflows, and the
    // lowest value stands in for it.
    if (__builtin_sub_overflow(sec, kUnixEpochSeconds, &unix)) unix = kInt64Min;
    const auto probe = static_cast<time_t>(probeableUnixSeconds(unix));
    struct tm parts { };
    if (!localtime_r(&probe, &parts)) return 0;
    return parts.tm_gmtoff;
}

CivilTime civilTimeUtc(const DateTimeData& t) {
    return civilFromSeconds(t.sec, t.nsec);
}

CivilTime civilTime(const DateTimeData& t) {
    if (t.loc == TimeLocation::Utc) return civilTimeUtc(t);
    int64_t sec = 0;
    // When the shifted time does not fit, the fields are those of UTC.
    if (__builtin_add_overflow(t.sec, localOffsetSeconds(t.sec), &sec)) sec = t.sec;
    return civilFromSeconds(sec, t.nsec);
}

DateTimeData dateTimeFromParts(int64_t year, int64_t month, int64_t day, int64_t hour,
    int64_t minute, int64_t second, int64_t nanos) {
    // Months are counted from zero for the carry: month 14 of 2023 becomes February 2024, and
    // month 0 becomes December of the year before.
    const int64_t y = year + floorDiv(month - 1, 12);
    const auto m = static_cast<int32_t>(floorMod(month - 1, 12) + 1);
    const int64_t days = daysFromCivil(y, m, day);
    // These sums are not checked for overflow, so the caller must keep the parts within what
    // 64-bit seconds hold.
    const int64_t sec = days * kSecondsPerDay + hour * 3600 + minute * 60 + second
        + floorDiv(nanos, kNanosPerSecond);
    DateTimeData d;
    d.sec = sec;
    d.nsec = static_cast<int32_t>(floorMod(nanos, kNanosPerSecond));
    return d;
}

int64_t monotonicNanos() {
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

DateTimeData dateTimeNow() {
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    DateTimeData d;
    d.sec = static_cast<int64_t>(ts.tv_sec) + kUnixEpochSeconds;
    d.nsec = static_cast<int32_t>(ts.tv_nsec);
    d.loc = TimeLocation::Local;
    d.hasMono = true;
    d.mono = monotonicNanos();
    return d;
}

DateTimeData addInterval(const DateTimeData& t, int64_t nanos) {
    DateTimeData r = t;
    // Quotient and remainder both take the sign of nanos, so with t.nsec below one second a single
    // carry or borrow suffices: 200,000,000 less half a second is -300,000,000, stored as
    // 700,000,000 with one second borrowed.
    int64_t secs = nanos / kNanosPerSecond;
    int64_t ns = t.nsec + nanos % kNanosPerSecond;
    if (ns < 0) {
        ns += kNanosPerSecond;
        secs--;
    } else if (ns >= kNanosPerSecond) {
        ns -= kNanosPerSecond;
        secs++;
    }
    // Added as unsigned, where overflow wraps instead of being undefined.
    r.sec = static_cast<int64_t>(static_cast<uint64_t>(t.sec) + static_cast<uint64_t>(secs));
    r.nsec = static_cast<int32_t>(ns);
    if (t.hasMono && __builtin_add_overflow(t.mono, nanos, &r.mono)) {
        // The builtin stores the wrapped sum even when it reports overflow, so the reading is
        // cleared along with its flag.
        r.hasMono = false;
        r.mono = 0;
    }
    return r;
}

int64_t subDateTimes(const DateTimeData& a, const DateTimeData& b) {
    if (a.hasMono && b.hasMono) return saturatingSub(a.mono, b.mono);
    int64_t secs = 0;
    if (__builtin_sub_overflow(a.sec, b.sec, &secs)) return b.sec < 0 ? kInt64Max : kInt64Min;
    int64_t ns = a.nsec - b.nsec;
    // Give both parts one sign, so that the product overflows only when the sum does.
    if (secs > 0 && ns < 0) {
        // A difference of 1 second and -1 nanosecond becomes 0 seconds and 999,999,999
        // nanoseconds.
        secs--;
        ns += kNanosPerSecond;
    } else if (secs < 0 && ns > 0) {
        secs++;
        ns -= kNanosPerSecond;
    }
    int64_t total = 0;
    if (__builtin_mul_overflow(secs, kNanosPerSecond, &total)
        || __builtin_add_overflow(total, ns, &total))
        return secs < 0 ? kInt64Min : kInt64Max;
    return total;
}

int compareDateTimes(const DateTimeData& a, const DateTimeData& b) {
    if (a.hasMono && b.hasMono) return a.mono < b.mono ? -1 : a.mono > b.mono ? 1 : 0;
    if (a.sec != b.sec) return a.sec < b.sec ? -1 : 1;
    return a.nsec < b.nsec ? -1 : a.nsec > b.nsec ? 1 : 0;
}

std::string yearText(int64_t year) {
    // Negated as unsigned, so that the lowest 64-bit year has a magnitude too.
    const uint64_t mag = year < 0 ? 0 - static_cast<uint64_t>(year) : static_cast<uint64_t>(year);
    return format(year < 0 ? "-%04d" : "%04d", mag);
}

namespace {

std::string isoDateTime(const CivilTime& c) {
    return yearText(c.year)
        + format("-%02d-%02dT%02d:%02d:%02d", c.month, c.day, c.hour, c.minute, c.second);
}

} // namespace

std::string dateTimeToString(const DateTimeData& t) {
    const CivilTime c = civilTime(t);
    // The date is tested in the value's own location, so the zone offset can decide whether a
    // value near that day prints as a time of day.
    if (c.year == 1 && c.month == 1 && c.day == 1) {
        return format("%02d.%02d.%02d.%03d", c.hour, c.minute, c.second, c.nsec / kNanosPerMilli);
    }
    std::string text = isoDateTime(c);
    if (c.nsec == 0) return text;
    if (c.nsec % kNanosPerMilli == 0) return format("%s.%03d", text, c.nsec / kNanosPerMilli);
    std::string frac = format("%09d", c.nsec);
    // Nanoseconds are not zero here, so a digit always remains: 123,456,000 prints as .123456,
    // while whole milliseconds keep three digits above, as in .120.
    frac.erase(frac.find_last_not_of('0') + 1);
    return text + "." + frac;
}

std::string dateTimeRfc3339(const DateTimeData& t) {
    return isoDateTime(civilTimeUtc(t)) + "Z";
}

std::string dateTimeRfc3339InZone(const DateTimeData& t) {
    if (t.loc == TimeLocation::Utc) return dateTimeRfc3339(t);
    const int64_t offset = localOffsetSeconds(t.sec);
    if (offset == 0) return dateTimeRfc3339(t);
    // The magnitude is split and the sign printed apart: -12,600 seconds is 210 minutes, printed
    // -03:30. Seconds beyond whole minutes are dropped.
    const int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    return isoDateTime(civilTime(t))
        + format("%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

Type* DateTime::orvekType() const {
    return builtinType(BuiltinType::DateTime);
}

bool DateTime::naturalString(std::string& out) const {
    out = dateTimeToString(data);
    return true;
}

// Hashes just the fields keyEquals compares, with an absent reading counted as 0, so that equal
// keys hash alike.
uint32_t DateTime::keyHash() const noexcept {
    const auto sec = static_cast<uint64_t>(data.sec);
    const auto mono = data.hasMono ? static_cast<uint64_t>(data.mono) : 0;
    const uint64_t mix = (sec * 0x9E3779B97F4A7C15ull) ^ static_cast<uint64_t>(data.nsec)
        ^ (mono * 0xC2B2AE3D27D4EB4Full) ^ static_cast<uint64_t>(data.loc);
    return static_cast<uint32_t>(mix ^ (mix >> 32));
}

bool DateTime::keyEquals(const Object& sameClass) const noexcept {
    const DateTimeData& o = static_cast<const DateTime&>(sameClass).data;
    return data.sec == o.sec && data.nsec == o.nsec && data.loc == o.loc
        && data.hasMono == o.hasMono && (!data.hasMono || data.mono == o.mono);
}

// Unlike compareDateTimes, this ignores the monotonic readings: in a column where only some values
// carry one, switching between two clocks could give an inconsistent order.
int DateTime::compareCell(const Object& sameClass) const noexcept {
    const DateTimeData& o = static_cast<const DateTime&>(sameClass).data;
    if (data.sec != o.sec) return data.sec < o.sec ? -1 : 1;
    return data.nsec < o.nsec ? -1 : data.nsec > o.nsec ? 1 : 0;
}

Value newDateTimeValue(const DateTimeData& d) {
    return Value::ofObject(new DateTime(d));
}

} // namespace orvek
