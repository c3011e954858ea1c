// Points in time: the DateTime value (an instant on the proleptic Gregorian calendar with its
// location and an optional monotonic reading), the 64-bit calendar arithmetic behind it, the
// two clocks, and its natural text. Years run far beyond what a 32-bit time_t or the
// standard library's calendar types hold, so the calendar is worked out here.
#pragma once

#include "collections/table_cell.h"
#include "collections/value_key.h"
#include "kernel/value.h"

#include <cstdint>
#include <string>

namespace orvek {

enum class TimeLocation : uint8_t { Utc, Local };

constexpr int64_t kNanosPerMicro = 1'000;
constexpr int64_t kNanosPerMilli = 1'000'000;
constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
// Seconds from 0001-01-01 to 1970-01-01, both at midnight UTC.
constexpr int64_t kUnixEpochSeconds = 62'135'596'800;

struct DateTimeData {
    // Whole seconds since 0001-01-01T00:00:00 UTC, and the nanoseconds within the second.
    int64_t sec = 0;
    int32_t nsec = 0;
    TimeLocation loc = TimeLocation::Utc;
    // A reading of the monotonic clock in nanoseconds, carried by values read from the clock.
    bool hasMono = false;
    int64_t mono = 0;
};

// The calendar fields of an instant in one location; the weekday counts from 0 for Sunday.
struct CivilTime {
    int64_t year = 1;
    int32_t month = 1;
    int32_t day = 1;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t nsec = 0;
    int32_t weekday = 1;
};

// Days from 0001-01-01 to the given date; the month must be 1 to 12, the day may be any.
int64_t daysFromCivil(int64_t year, int32_t month, int64_t day);

// The fields read in the value's own location, or in UTC whatever its location.
CivilTime civilTime(const DateTimeData& t);
CivilTime civilTimeUtc(const DateTimeData& t);

// The local zone's offset east of UTC, in seconds, at an instant (seconds since year 1).
int64_t localOffsetSeconds(int64_t sec);

// The UTC instant of calendar parts that may lie outside their usual ranges: months carry
// into years first, then nanoseconds, seconds, minutes and hours carry upward into days,
// which are counted from the first of the resulting month.
DateTimeData dateTimeFromParts(int64_t year, int64_t month, int64_t day, int64_t hour,
    int64_t minute, int64_t second, int64_t nanos);

// The current time in the local zone with a monotonic reading; the monotonic clock alone.
DateTimeData dateTimeNow();
int64_t monotonicNanos();

// The instant moved by a span on the time line; the location stays, and the monotonic
// reading moves too unless that would overflow it, when it is dropped.
DateTimeData addInterval(const DateTimeData& t, int64_t nanos);
// a minus b in nanoseconds, by the monotonic readings when both carry one, saturated to the
// 64-bit range.
int64_t subDateTimes(const DateTimeData& a, const DateTimeData& b);
// -1, 0 or 1 as a is earlier, equal or later; by the monotonic readings when both have one.
int compareDateTimes(const DateTimeData& a, const DateTimeData& b);

// The year as printed: four digits at least, a negative year with a leading "-".
std::string yearText(int64_t year);
// The natural text: a time of day for values on 0001-01-01, else the ISO form without a zone.
std::string dateTimeToString(const DateTimeData& t);
// RFC 3339 text of the instant in UTC, to the second, with "Z".
std::string dateTimeRfc3339(const DateTimeData& t);
// RFC 3339 text to the second in the value's own location: "Z" when its offset is zero, else
// the offset as +hh:mm or -hh:mm.
std::string dateTimeRfc3339InZone(const DateTimeData& t);

// As a map key or set element a DateTime matches only one with the same instant, location and
// monotonic reading; in a table it prints in its own zone and sorts by instant, whatever the
// zones and readings.
class DateTime final : public Object, public ValueKeyed, public TableCell {
public:
    explicit DateTime(const DateTimeData& d)
        : data(d) { }
    const DateTimeData data;

    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    bool naturalString(std::string& out) const override;
    std::string hostTypeName() const override { return "DateTime"; }
    uint32_t keyHash() const noexcept override;
    bool keyEquals(const Object& sameClass) const noexcept override;
    std::string cellText() const override { return dateTimeRfc3339InZone(data); }
    int compareCell(const Object& sameClass) const noexcept override;
};

Value newDateTimeValue(const DateTimeData& d);

} // namespace orvek
