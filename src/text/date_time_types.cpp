// The language type DateTime: calendar properties read in the value's own location, the
// clock, the factories, the natural and JSON texts, and the pattern constants of dt::fmt.
#include "text/date_time_types.h"

#include "collections/list_access.h"
#include "kernel/run_loop.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "text/date_time.h"
#include "text/interval.h"
#include "text/string_builder.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <array>

namespace orvek {

namespace {

// Connects the script-visible members of DateTime to the calendar routines behind DateTimeData.
// The kDateTimeMembers table routes a member name to its handler, and where several names share a
// handler, the number in the row tells them apart. Property handlers return a Value, while method
// handlers take arguments from the data stack and push their result there, except for the JSON
// text, which goes to the Z stack. The factories pop a list, check its length and only then read
// its items, because listIntAt does no bounds check.
const DateTimeData& dateTimeOf(const Value& v) {
    const auto* d = v.as<DateTime>();
    if (!d) raiseTypeMismatch("DateTime", v);
    return d->data;
}

enum DateTimeField { kYear, kMonth, kDay, kHour, kMinute, kSecond, kNanosecond };

// Splits the instant into civil parts anew on every read, so nothing is cached between properties.
// The default branch is the one that serves kNanosecond.
Value dateTimeField(const Value& recv, int32_t field) {
    const CivilTime c = civilTime(dateTimeOf(recv));
    switch (field) {
    case kYear:
        // The step through uint32_t reduces the year modulo 2^32, so a year past the Int range
        // wraps instead of faulting: 2147483648 would read as -2147483648.
        return Value::ofInt(static_cast<int32_t>(static_cast<uint32_t>(c.year)));
    case kMonth:
        return Value::ofInt(c.month);
    case kDay:
        return Value::ofInt(c.day);
    case kHour:
        return Value::ofInt(c.hour);
    case kMinute:
        return Value::ofInt(c.minute);
    case kSecond:
        return Value::ofInt(c.second);
    default:
        return Value::ofInt(c.nsec);
    }
}

Value dateTimeIsZero(const Value& recv, int32_t) {
    const DateTimeData& d = dateTimeOf(recv);
    // Both parts must be zero: a value one nanosecond after the zero second already answers false.
    return Value::ofBool(d.sec == 0 && d.nsec == 0);
}

// The receiver is not consulted: the DateTime comes from the data stack.
void dateTimeSince(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    const Value then = ds.pop();
    // Now is the left operand, as in now - then, so a DateTime in the past gives a positive
    // Interval.
    ds.push(newIntervalValue(subDateTimes(dateTimeNow(), dateTimeOf(then))));
}

void dateTimeToStringMember(RunFrame& f, const TypeObjPair& recv, int32_t) {
    f.rp->dataStack.push(Value::ofStr(dateTimeToString(dateTimeOf(recv.obj))));
}

void dateTimeRenderJson(RunFrame& f, const TypeObjPair& recv, int32_t) {
    // An RFC 3339 text holds only digits, signs, colons, a point and the letters T and Z, which
    // meets the no-escapes condition of appendJsonStringToZTop.
    appendJsonStringToZTop(f, dateTimeRfc3339(dateTimeOf(recv.obj)));
}

void dateTimeNowMember(RunFrame& f, const TypeObjPair&, int32_t) {
    f.rp->dataStack.push(newDateTimeValue(dateTimeNow()));
}

enum Factory { kNewDate, kNewTime, kNewDateTime };

void dateTimeFactory(RunFrame& f, const TypeObjPair&, int32_t which) {
    ValueStack& ds = f.rp->dataStack;
    const std::vector<Value> items = popIntList(ds);
    DateTimeData d;
    if (which == kNewDate) {
        // The length has to be settled before the reads below, which index the list directly.
        listLenOneOf(items, {3});
        const int32_t y = listIntAt(items, 0), mo = listIntAt(items, 1), day = listIntAt(items, 2);
        // A date is midnight of its day: [2024, 2, 29] passes zeros for the clock and the
        // fraction.
        d = dateTimeFromParts(y, mo, day, 0, 0, 0, 0);
    } else if (which == kNewTime) {
        listLenOneOf(items, {3, 4});
        const int32_t h = listIntAt(items, 0), mi = listIntAt(items, 1), s = listIntAt(items, 2);
        // A bare time is placed on day 1 of month 1 of year 1, so two such times share a date and
        // differ only by their clocks. [9, 30, 0, 250] passes 250000000 nanoseconds; with three
        // items the fraction is 0.
        d = dateTimeFromParts(1, 1, 1, h, mi, s, listMillisAt(items, 3));
    } else {
        listLenOneOf(items, {6, 7});
        std::array<int32_t, 6> p {};
        // Reading from left to right makes the fault name the first item that is not an Int.
        for (size_t i = 0; i < p.size(); i++)
            p[i] = listIntAt(items, i);
        d = dateTimeFromParts(p[0], p[1], p[2], p[3], p[4], p[5], listMillisAt(items, 6));
    }
    ds.push(newDateTimeValue(d));
}

// The position is the contract here: the rows iso to shortDate pass 0 to 6 as an index, so an
// entry inserted or moved needs its row numbers changed with it.
constexpr std::array<std::string_view, 7> kDateTimePatterns
    = {"yyyy-MM-ddTHH:mm:ss.sssZ", "yyyy-MM-dd", "hh:mm:ss A", "HH:mm:ss", "yyyy-MM-dd HH:mm:ss",
        "EEEE, MMMM d, yyyy", "MMM d, yyyy"};

Value dateTimePattern(const Value&, int32_t i) {
    return Value::ofStr(kDateTimePatterns[static_cast<size_t>(i)]);
}

constexpr MemberRow kDateTimeMembers[] = {
    propertyRow("year", "Int", dateTimeField, nullptr, kYear),
    propertyRow("month", "Int", dateTimeField, nullptr, kMonth),
    propertyRow("day", "Int", dateTimeField, nullptr, kDay),
    propertyRow("hour", "Int", dateTimeField, nullptr, kHour),
    propertyRow("minute", "Int", dateTimeField, nullptr, kMinute),
    propertyRow("second", "Int", dateTimeField, nullptr, kSecond),
    propertyRow("nanosecond", "Int", dateTimeField, nullptr, kNanosecond),
    propertyRow("isZero", "Bool", dateTimeIsZero),
    methodRow("since", dateTimeSince),
    methodRow("_toString", dateTimeToStringMember),
    methodRow("_renderJson", dateTimeRenderJson),
    classMethodRow("now", dateTimeNowMember),
    classMethodRow("newDate", dateTimeFactory, kNewDate),
    classMethodRow("newTime", dateTimeFactory, kNewTime),
    classMethodRow("newDateTime", dateTimeFactory, kNewDateTime),
    classPropertyRow("iso", "String", dateTimePattern, nullptr, 0),
    classPropertyRow("date", "String", dateTimePattern, nullptr, 1),
    classPropertyRow("time12", "String", dateTimePattern, nullptr, 2),
    classPropertyRow("time24", "String", dateTimePattern, nullptr, 3),
    classPropertyRow("dateTime", "String", dateTimePattern, nullptr, 4),
    classPropertyRow("longDate", "String", dateTimePattern, nullptr, 5),
    classPropertyRow("shortDate", "String", dateTimePattern, nullptr, 6),
};

Value zeroDateTime() {
    return newDateTimeValue(DateTimeData {});
}

// Only a DateTime passes, and it passes unchanged; no Int or String is converted. raisef does not
// return, hence no value after it.
Value coerceDateTime(const Value& v) {
    if (v.as<DateTime>()) return v;
    raisef("DateTime.checkCoerceType: value %T is not DateTime", v);
}

} // namespace

// Checks only that the value is a list. The item types are left to listIntAt, so a list of the
// wrong types gets through here and faults later.
std::vector<Value> popIntList(ValueStack& ds) {
    const Value v = ds.pop();
    std::vector<Value> items;
    if (!anyListItems(v, items)) raisef("DateTime factory: want List, got %T", v);
    return items;
}

void listLenOneOf(const std::vector<Value>& items, std::initializer_list<size_t> lengths) {
    for (size_t n : lengths) {
        if (items.size() == n) return;
    }
    std::string allowed;
    // A blank goes before each length but the first: a list of 5 checked against {6, 7} is
    // reported with "want one of [6 7]".
    for (size_t n : lengths)
        allowed += (allowed.empty() ? "" : " ") + std::to_string(n);
    raisef("DateTime factory: list len %d, want one of %v", items.size(), "[" + allowed + "]");
}

// The caller must have made sure that i is below items.size().
int32_t listIntAt(const std::vector<Value>& items, size_t i) {
    if (!items[i].isInt()) raisef("DateTime factory: list[%d] want Int, got %T", i, items[i]);
    return items[i].asInt();
}

void appendJsonStringToZTop(RunFrame& f, std::string_view text) {
    StringBuilder& sb = jsonRenderBuilder(f.rp->zStack);
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(1, '"').append(text).append(1, '"');
    sb.writeString(quoted);
}

int64_t listMillisAt(const std::vector<Value>& items, size_t i) {
    // The bounds test comes first, which is what lets a factory pass the index one past its
    // shorter list. A negative item gives a negative count: -5 becomes -5000000.
    return i < items.size() ? int64_t {listIntAt(items, i)} * kNanosPerMilli : 0;
}

Ref<Type> createDateTimeType(std::string_view name) {
    return withMembers(
        makeRef<Type>(std::string(name), &zeroDateTime, &coerceDateTime), kDateTimeMembers);
}

} // namespace orvek
