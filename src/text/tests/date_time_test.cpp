// The calendar, the local zone, the clocks' readings and the natural texts of DateTime and
// Interval values, below what the language can reach: local values from chosen instants and
// chosen zones, monotonic readings, and spans far beyond the factories.
#include "text/date_time.h"
#include "text/interval.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <typeinfo>

namespace orvek {
namespace {

// Read as nanoseconds, these reach about 292 years each way. They are also the values that
// differences between date-times clamp to.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Passes the parts on without checking them, so a test can give a month 13 or a second 60 and
// watch it carry.
DateTimeData utc(int64_t y, int64_t mo, int64_t d, int64_t h = 0, int64_t mi = 0, int64_t s = 0,
    int64_t ns = 0) {
    return dateTimeFromParts(y, mo, d, h, mi, s, ns);
}

// Changes only the location tag. The instant stays the same, so any difference a test then sees
// comes from the zone and not from the time.
DateTimeData local(const DateTimeData& t) {
    DateTimeData l = t;
    l.loc = TimeLocation::Local;
    return l;
}

// Sets TZ for one test and puts the old value back, so the other tests see the machine's zone.
class ZoneScope {
public:
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    // tzset then makes the C library take up the new zone.
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // absent is removed again rather than set to "".
    ~ZoneScope() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // A copy would restore TZ a second time, possibly in the middle of another scope.
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    std::optional<std::string> saved_;
};

// Covers roughly the years -2190 to 2191, one day at a time. The round trip alone would pass if
// both functions shared a mistake, so the test also checks that consecutive days follow on: either
// the day number grows by one, or it restarts at 1 in the next month.
TEST(Calendar, DaysRoundTripAcrossErasAndYearZero) {
    int64_t prevDay = 0, prevMonth = 0;
    for (int64_t days = -800'000; days <= 800'000; days++) {
        const CivilTime c = civilTimeUtc({days * kSecondsPerDay, 0});
        ASSERT_EQ(daysFromCivil(c.year, c.month, c.day), days) << days;
        // The first day of the range has no predecessor to compare with.
        if (days > -800'000 && c.day != prevDay + 1) {
            ASSERT_EQ(c.day, 1) << days;
            // The remainder wraps the year's end: after month 12 comes 12 % 12 + 1 = 1.
            ASSERT_TRUE(c.month == prevMonth % 12 + 1) << days;
        }
        prevDay = c.day;
        prevMonth = c.month;
    }
}

// Pins the count to fixed points: day 0 is 0001-01-01, a Monday, and weekday 0 is Sunday. Year 0
// exists and is a leap year, so its 29 February is 306 + 1 = 307 days before day 0, and -1-01-01
// lies 366 + 365 = 731 days before it.
TEST(Calendar, KnownDatesAndWeekdays) {
    struct Case {
        int64_t y;
        int32_t m, d;
        int64_t days;
        int32_t weekday;
    };
    const Case cases[] = {
        {1, 1, 1, 0, 1},
        {1970, 1, 1, 719'162, 4},
        {2000, 2, 29, 730'178, 2},
        {2024, 3, 5, 738'949, 2},
        {0, 12, 31, -1, 0},
        {0, 2, 29, -307, 2},
        {-1, 1, 1, -731, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(daysFromCivil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(civilTimeUtc({c.days * kSecondsPerDay, 0}).weekday, c.weekday) << c.y;
    }
}

// Month 0 is the December before, so month -13 of 2024 counts back through December 2022 at -12 to
// November 2022. Three billion nanoseconds carry into 3 seconds, and -1 nanosecond borrows through
// every larger part into year 0. The last two cases take the year to both ends of the 32-bit
// range.
TEST(Calendar, PartsOutsideTheirRangesCarry) {
    struct Case {
        DateTimeData t;
        const char* text;
    };
    const Case cases[] = {
        {utc(2024, 2, 30), "2024-03-01T00:00:00"},
        {utc(2023, 13, 1), "2024-01-01T00:00:00"},
        {utc(2024, 0, 15), "2023-12-15T00:00:00"},
        {utc(2024, 10, 32), "2024-11-01T00:00:00"},
        {utc(2024, 3, 0), "2024-02-29T00:00:00"},
        {utc(2024, 1, 1, 23, 59, 60), "2024-01-02T00:00:00"},
        {utc(2024, 1, 1, -1, 0, 0), "2023-12-31T23:00:00"},
        {utc(2024, -13, 1), "2022-11-01T00:00:00"},
        {utc(1, 1, 1, 0, 0, 0, 3'000'000'000), "00.00.03.000"},
        {utc(1, 1, 1, 0, 0, 0, -1), "0000-12-31T23:59:59.999999999"},
        {utc(2147483647, 12, 31, 23, 59, 59), "2147483647-12-31T23:59:59"},
        {utc(-2147483648, 1, 1), "-2147483648-01-01T00:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dateTimeToString(c.t), c.text);
}

// A value on 0001-01-01 prints as a time of day with exactly three decimals, cut and not rounded:
// 999'999'999 ns gives .999. On other dates a zero fraction is left out, half a second keeps three
// digits as .500, and 1'500 ns needs seven, .0000015.
TEST(NaturalText, DateTimeForms) {
    struct Case {
        DateTimeData t;
        const char* text;
    };
    const Case cases[] = {
        {utc(1, 1, 1, 9, 5, 3, 250'000'000), "09.05.03.250"},
        {utc(1, 1, 1, 23, 59, 59, 999'999'999), "23.59.59.999"},
        {utc(2024, 3, 5, 14, 7, 9), "2024-03-05T14:07:09"},
        {utc(2024, 3, 5, 14, 7, 9, 500'000'000), "2024-03-05T14:07:09.500"},
        {utc(2024, 3, 5, 14, 7, 9, 1'500), "2024-03-05T14:07:09.0000015"},
        {utc(12345, 1, 2), "12345-01-02T00:00:00"},
        {utc(-44, 3, 15), "-0044-03-15T00:00:00"},
        {utc(1, 1, 2), "0001-01-02T00:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dateTimeToString(c.t), c.text);
    // Rounding would show 14:07:10 here; the fraction is cut off instead.
    EXPECT_EQ(dateTimeRfc3339(utc(2024, 3, 5, 14, 7, 9, 999'999'999)), "2024-03-05T14:07:09Z");
}

// Below a second the text uses one unit with a decimal fraction; from a minute up, the smaller
// units are written even when zero, as in 1h0m0s. Hours don't turn into days: 93'784.5 s is 26 h
// (93'600 s) plus 184.5 s, giving 26h3m4.5s. kMin needs its own case because its magnitude, ending
// in 808, doesn't fit a positive int64_t.
TEST(NaturalText, IntervalForms) {
    struct Case {
        int64_t n;
        const char* text;
    };
    const Case cases[] = {
        {0, "0s"},
        {1, "1ns"},
        {999, "999ns"},
        {1'500, "1.5\u00b5s"},
        {1'001, "1.001\u00b5s"},
        {2'000'000, "2ms"},
        {1'234'567, "1.234567ms"},
        {-1'000'000, "-1ms"},
        {1'500'000'000, "1.5s"},
        {60'000'000'000, "1m0s"},
        {3'600'000'000'000, "1h0m0s"},
        {360'000'250'000'000, "100h0m0.25s"},
        {93'784'500'000'000, "26h3m4.5s"},
        {kMax, "2562047h47m16.854775807s"},
        {kMin, "-2562047h47m16.854775808s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(intervalToString(c.n), c.text) << c.n;
}

// The 376 years between the two dates exceed the 292 or so that an interval can hold, so the
// difference clamps to the limit on its side. Adding an interval does not clamp: it moves the
// instant itself.
TEST(TimeLine, DifferencesSaturateAndAdditionsMoveTheInstant) {
    const DateTimeData a = utc(2024, 1, 1);
    const DateTimeData far = utc(2400, 1, 1);
    EXPECT_EQ(subDateTimes(far, a), kMax);
    EXPECT_EQ(subDateTimes(a, far), kMin);
    EXPECT_EQ(subDateTimes(utc(2024, 1, 1, 0, 0, 1), utc(2023, 12, 31, 23, 59, 59, 500'000'000)),
        1'500'000'000);
    // The last nanosecond that fits, and the first that does not, on both sides.
    const DateTimeData top = addInterval(a, kMax);
    // This difference is exactly kMax, while the next one is a nanosecond too long and clamps to
    // the same number.
    EXPECT_EQ(subDateTimes(top, a), kMax);
    EXPECT_EQ(subDateTimes(addInterval(top, 1), a), kMax);
    const DateTimeData bottom = addInterval(a, kMin);
    EXPECT_EQ(subDateTimes(bottom, a), kMin);
    EXPECT_EQ(subDateTimes(addInterval(bottom, -1), a), kMin);
    EXPECT_EQ(dateTimeToString(addInterval(utc(2024, 1, 1), -1)), "2023-12-31T23:59:59.999999999");
    // Comparison looks at the instant and not at the location tag.
    EXPECT_EQ(compareDateTimes(a, local(a)), 0);
}

// The wall times and the readings disagree on purpose: a is four years later by date but 2'000 ns
// earlier by reading, so the results show which of them was used.
TEST(TimeLine, MonotonicReadingsDecideWhenBothHaveOne) {
    DateTimeData a = utc(2024, 1, 1);
    a.hasMono = true;
    a.mono = 5'000;
    DateTimeData b = utc(2020, 1, 1);
    b.hasMono = true;
    b.mono = 7'000;
    EXPECT_EQ(subDateTimes(a, b), -2'000);
    EXPECT_EQ(compareDateTimes(a, b), -1);
    // With a reading on one side only, the wall time decides, and a is the later one again.
    DateTimeData plain = b;
    plain.hasMono = false;
    EXPECT_EQ(compareDateTimes(a, plain), 1);

    // Adding an interval moves the reading along with the instant: 5'000 + 1'000.
    const DateTimeData moved = addInterval(a, 1'000);
    EXPECT_TRUE(moved.hasMono);
    EXPECT_EQ(moved.mono, 6'000);
    // kMax - 10 + 11 is one past the limit. The sum drops the reading rather than wrapping it, and
    // the instant still moves by the full 11 ns.
    DateTimeData high = a;
    high.mono = kMax - 10;
    const DateTimeData dropped = addInterval(high, 11);
    EXPECT_FALSE(dropped.hasMono);
    EXPECT_EQ(dateTimeToString(dropped), "2024-01-01T00:00:00.000000011");

    // The distance between the extreme readings doesn't fit an int64_t, so it clamps just as
    // wall-time differences do.
    b.mono = kMin;
    a.mono = kMax;
    EXPECT_EQ(subDateTimes(a, b), kMax);
    EXPECT_EQ(subDateTimes(b, a), kMin);
}

TEST(TimeLine, NowIsLocalWithAReading) {
    const DateTimeData t = dateTimeNow();
    EXPECT_EQ(t.loc, TimeLocation::Local);
    EXPECT_TRUE(t.hasMono);
    EXPECT_GT(civilTimeUtc(t).year, 2000);
    // Both values carry a reading, so a wall clock set back between the two calls can't make this
    // negative. Equal readings are allowed.
    EXPECT_GE(subDateTimes(dateTimeNow(), t), 0);
}

struct ZoneCase {
    const char* zone;
    // Given in UTC; the test tags it as local once the zone is set.
    DateTimeData instant;
    const char* localText;
    // RFC 3339 to the second in the value's own zone; the offset keeps whole minutes.
    const char* zoneText;
};

// Spring forward and fall back in New York, far years that fall outside any time_t probe, and
// UTC, where local text and UTC text agree.
TEST(LocalZone, FieldsAndTextFollowTheZoneAcrossDaylightSaving) {
    // The first two instants are one second apart, yet the local clock jumps from 01:59:59 to
    // 03:00:00. In November, 05:30 and 06:30 UTC both read 01:30, and only the offset tells them
    // apart. In year 1 the zone is 4:56:02 behind UTC, so the fields show 07:03:58 while the
    // printed offset drops the two seconds.
    const ZoneCase cases[] = {
        {"America/New_York", utc(2024, 3, 10, 6, 59, 59), "2024-03-10T01:59:59",
            "2024-03-10T01:59:59-05:00"},
        {"America/New_York", utc(2024, 3, 10, 7, 0, 0), "2024-03-10T03:00:00",
            "2024-03-10T03:00:00-04:00"},
        {"America/New_York", utc(2024, 11, 3, 5, 30, 0), "2024-11-03T01:30:00",
            "2024-11-03T01:30:00-04:00"},
        {"America/New_York", utc(2024, 11, 3, 6, 30, 0), "2024-11-03T01:30:00",
            "2024-11-03T01:30:00-05:00"},
        {"America/New_York", utc(2024, 7, 1, 12, 0, 0, 250'000'000), "2024-07-01T08:00:00.250",
            "2024-07-01T08:00:00-04:00"},
        // Past 2038, where a 32-bit time_t ends and no era back from it is within reach.
        {"America/New_York", utc(2040, 7, 1, 12, 0, 0), "2040-07-01T08:00:00",
            "2040-07-01T08:00:00-04:00"},
        {"America/New_York", utc(2040, 1, 15, 12, 0, 0), "2040-01-15T07:00:00",
            "2040-01-15T07:00:00-05:00"},
        {"America/New_York", utc(40024, 7, 1, 12, 0, 0), "40024-07-01T08:00:00",
            "40024-07-01T08:00:00-04:00"},
        {"America/New_York", utc(40024, 1, 1, 12, 0, 0), "40024-01-01T07:00:00",
            "40024-01-01T07:00:00-05:00"},
        {"America/New_York", utc(1, 1, 2, 12, 0, 0), "0001-01-02T07:03:58",
            "0001-01-02T07:03:58-04:56"},
        {"Asia/Kolkata", utc(2024, 7, 1, 12, 0, 0), "2024-07-01T17:30:00",
            "2024-07-01T17:30:00+05:30"},
        {"UTC", utc(2024, 7, 1, 12, 0, 0), "2024-07-01T12:00:00", "2024-07-01T12:00:00Z"},
        {"UTC", utc(1, 1, 1, 9, 5, 3), "09.05.03.000", "0001-01-01T09:05:03Z"},
    };
    for (const ZoneCase& c : cases) {
        // Scoped to one turn of the loop, so the old TZ is back before the next case sets its own.
        const ZoneScope zone(c.zone);
        EXPECT_EQ(dateTimeToString(local(c.instant)), c.localText) << c.zone;
        // The plain RFC 3339 form is written in UTC whatever the location tag says.
        EXPECT_EQ(dateTimeRfc3339(local(c.instant)), dateTimeRfc3339(c.instant)) << c.zone;
        EXPECT_EQ(dateTimeRfc3339InZone(local(c.instant)), c.zoneText) << c.zone;
        // A value tagged as UTC ignores TZ even in the form that uses the value's own zone.
        EXPECT_EQ(dateTimeRfc3339InZone(c.instant), dateTimeRfc3339(c.instant)) << c.zone;
    }
}

// Works on its own copy, so the caller's value keeps having no reading.
DateTimeData withMono(DateTimeData t, int64_t mono) {
    t.hasMono = true;
    t.mono = mono;
    return t;
}

// As keys, date-times match only the same instant, location and monotonic reading, and
// intervals the same length; as table cells, date-times order by instant alone.
TEST(ValueKinds, DateTimeAndIntervalKeysMatchByValue) {
    const DateTimeData t = utc(2024, 3, 5, 14, 7, 9, 250);
    const DateTimeData later = utc(2024, 3, 5, 14, 7, 9, 251);
    // The order field is what compareCell must give. It is checked only when a is a TableCell and
    // both objects have the same dynamic type, so for the mixed pair its 0 means nothing.
    struct KeyCase {
        const char* what;
        Value a;
        Value b;
        bool same;
        int order;
    };
    // Keys are stricter than cells: the same instant in UTC and local makes two different keys,
    // yet ties as a cell. In the case of two readings, a has the smaller reading but the later
    // instant, and order 1 shows that cells ignore readings, unlike compareDateTimes.
    const KeyCase cases[] = {
        {"the same instant made twice", newDateTimeValue(t), newDateTimeValue(t), true, 0},
        {"a nanosecond apart", newDateTimeValue(t), newDateTimeValue(later), false, -1},
        {"UTC and local", newDateTimeValue(t), newDateTimeValue(local(t)), false, 0},
        {"one reading", newDateTimeValue(withMono(t, 5)), newDateTimeValue(withMono(t, 5)), true,
            0},
        {"two readings", newDateTimeValue(withMono(later, 5)), newDateTimeValue(withMono(t, 6)),
            false, 1},
        {"a reading and none", newDateTimeValue(withMono(t, 5)), newDateTimeValue(t), false, 0},
        {"one length", newIntervalValue(5), newIntervalValue(5), true, 0},
        {"two lengths", newIntervalValue(5), newIntervalValue(-5), false, 0},
        {"an interval and a date-time", newIntervalValue(0), newDateTimeValue(DateTimeData {}),
            false, 0},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(keyEquals(c.a, c.b), c.same) << c.what;
        // Equal keys must hash alike, or a lookup would miss them. Unequal keys may still collide,
        // so nothing is asked of their hashes.
        if (c.same) {
            EXPECT_EQ(keyHash(c.a), keyHash(c.b)) << c.what;
        }
        const auto* cell = dynamic_cast<const TableCell*>(c.a.asObject());
        if (cell && typeid(*c.a.asObject()) == typeid(*c.b.asObject())) {
            EXPECT_EQ(cell->compareCell(*c.b.asObject()), c.order) << c.what;
        }
    }
}

// The clocks go forward during the night between, so 24 hours after noon on the 9th is 13:00 on
// the 10th. The UTC hour stays 17, as an interval is a length of time and not a calendar day.
TEST(LocalZone, AMoveOfOneDayIsTwentyFourHoursOnTheTimeLine) {
    const ZoneScope zone("America/New_York");
    const DateTimeData before = local(utc(2024, 3, 9, 17, 0, 0));
    const DateTimeData after = addInterval(before, 24 * 3'600 * kNanosPerSecond);
    EXPECT_EQ(after.loc, TimeLocation::Local);
    EXPECT_EQ(dateTimeToString(before), "2024-03-09T12:00:00");
    EXPECT_EQ(dateTimeToString(after), "2024-03-10T13:00:00");
    EXPECT_EQ(civilTime(after).hour, 13);
    EXPECT_EQ(civilTimeUtc(after).hour, 17);
}

// Whether a value counts as time-only is settled after the move to local time. At 4:56:02 behind
// UTC, 12:00:00 becomes 07:03:58 on the same day, but 00:00:01 becomes 19:03:59 on the day before
// and prints with its date.
TEST(LocalZone, TimeOnlyValuesAreReadInTheirOwnLocation) {
    const ZoneScope zone("America/New_York");
    // Noon UTC on 0001-01-01 is still that day in New York, so it prints as a time of day;
    // one second after midnight UTC is the evening before, which is no time-only value.
    EXPECT_EQ(dateTimeToString(local(utc(1, 1, 1, 12, 0, 0))), "07.03.58.000");
    EXPECT_EQ(dateTimeToString(local(utc(1, 1, 1, 0, 0, 1))), "0000-12-31T19:03:59");
}

} // namespace
} // namespace orvek
