// The language type Interval: the unit constants, the unit properties, the pattern constants
// of dt::fmt, the natural and JSON texts, and the factory.
#include "kernel/run_loop.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "text/date_time.h"
#include "text/date_time_types.h"
#include "text/interval.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <array>

namespace orvek {

namespace {

constexpr int64_t kNanosPerMinute = 60 * kNanosPerSecond;
constexpr int64_t kNanosPerHour = 60 * kNanosPerMinute;

// The member handlers below that read a receiver get its count through here, so a value of another
// type ends in a type mismatch before the pointer is used.
int64_t intervalOf(const Value& v) {
    const auto* iv = v.as<Interval>();
    if (!iv) raiseTypeMismatch("Interval", v);
    return iv->nanos;
}

// The position is the sub-code from the member table, so the order must match the rows there.
// Entry 0 is the zero span and must not reach the handlers that divide; their rows start at 1.
constexpr std::array<int64_t, 7> kUnits
    = {0, 1, kNanosPerMicro, kNanosPerMilli, kNanosPerSecond, kNanosPerMinute, kNanosPerHour};

Value intervalUnit(const Value&, int32_t i) {
    return newIntervalValue(kUnits[static_cast<size_t>(i)]);
}

// The count, or the count in whole micro- or milliseconds, cut to 32 bits.
Value intervalWholeUnits(const Value& recv, int32_t unit) {
    // Signed division cuts toward zero: -1500 ns is -1 in microseconds, not -2.
    const int64_t n = intervalOf(recv) / kUnits[static_cast<size_t>(unit)];
    // Going through unsigned types keeps the low 32 bits: a span of 3 s read as nanoseconds is
    // 3,000,000,000 and comes out as -1,294,967,296.
    return Value::ofInt(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n))));
}

// Whole units and the remainder are converted apart, so the sum keeps the double's precision
// for long spans; the result is then rounded to a Float.
double unitsInDouble(int64_t n, int64_t unit) {
    // Quotient and remainder both carry the sign of n, so the parts add up on either side of zero:
    // 90 s in minutes is 1 + 0.5, and -90 s is -1 - 0.5.
    return static_cast<double>(n / unit)
        + static_cast<double>(n % unit) / static_cast<double>(unit);
}

// One past the last index of kUnits, so it has to be tested before the table is read.
constexpr int32_t kDays = 7;

Value intervalFractionalUnits(const Value& recv, int32_t unit) {
    const int64_t n = intervalOf(recv);
    // Days come from the hours in double and are narrowed once at the end: 36 h gives 36 / 24 =
    // 1.5.
    if (unit == kDays)
        return Value::ofFloat(static_cast<float>(unitsInDouble(n, kNanosPerHour) / 24));
    return Value::ofFloat(static_cast<float>(unitsInDouble(n, kUnits[static_cast<size_t>(unit)])));
}

// The class properties at the end of the member table pick these by position, 0 to 3.
constexpr std::array<std::string_view, 4> kIntervalPatterns
    = {"hh:mm:ss", "hh:mm:ss.sss", "d hh:mm:ss", "+d hh:mm:ss"};

Value intervalPattern(const Value&, int32_t i) {
    return Value::ofStr(kIntervalPatterns[static_cast<size_t>(i)]);
}

void intervalToStringMember(RunFrame& f, const TypeObjPair& recv, int32_t) {
    f.rp->dataStack.push(Value::ofStr(intervalToString(intervalOf(recv.obj))));
}

// The JSON form is the natural text as a string, such as 1.5s, and not a number.
void intervalRenderJson(RunFrame& f, const TypeObjPair& recv, int32_t) {
    appendJsonStringToZTop(f, intervalToString(intervalOf(recv.obj)));
}

// Hours, minutes, seconds and the optional milliseconds; the sum wraps in 64 bits.
void intervalNew(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    const std::vector<Value> items = popIntList(ds);
    // The length is checked before any item is read, since items 0 to 2 are needed in both forms.
    listLenOneOf(items, {3, 4});
    // Held in 64 bits so that the products are not formed in 32. No part is limited here: 0, 90, 0
    // gives the same 1h30m0s as 1, 30, 0, and more than 2,562,047 hours wraps.
    const int64_t h = listIntAt(items, 0), m = listIntAt(items, 1), s = listIntAt(items, 2);
    int64_t n = wrapMul(h, kNanosPerHour);
    n = wrapAdd(n, wrapMul(m, kNanosPerMinute));
    n = wrapAdd(n, wrapMul(s, kNanosPerSecond));
    ds.push(newIntervalValue(wrapAdd(n, listMillisAt(items, 3))));
}

// The last number of a property row is the sub-code its handler receives: an index into kUnits or
// kIntervalPatterns, or kDays. The handlers index without a bounds check, so a new row needs a
// matching entry.
constexpr MemberRow kIntervalMembers[] = {
    classPropertyRow("zero", "Interval", intervalUnit, nullptr, 0),
    classPropertyRow("nanosecond", "Interval", intervalUnit, nullptr, 1),
    classPropertyRow("microsecond", "Interval", intervalUnit, nullptr, 2),
    classPropertyRow("millisecond", "Interval", intervalUnit, nullptr, 3),
    classPropertyRow("second", "Interval", intervalUnit, nullptr, 4),
    classPropertyRow("minute", "Interval", intervalUnit, nullptr, 5),
    classPropertyRow("hour", "Interval", intervalUnit, nullptr, 6),
    propertyRow("nanoseconds", "Int", intervalWholeUnits, nullptr, 1),
    propertyRow("microseconds", "Int", intervalWholeUnits, nullptr, 2),
    propertyRow("milliseconds", "Int", intervalWholeUnits, nullptr, 3),
    propertyRow("seconds", "Float", intervalFractionalUnits, nullptr, 4),
    propertyRow("minutes", "Float", intervalFractionalUnits, nullptr, 5),
    propertyRow("hours", "Float", intervalFractionalUnits, nullptr, 6),
    propertyRow("days", "Float", intervalFractionalUnits, nullptr, kDays),
    classPropertyRow("clock", "String", intervalPattern, nullptr, 0),
    classPropertyRow("clockMs", "String", intervalPattern, nullptr, 1),
    classPropertyRow("daysClock", "String", intervalPattern, nullptr, 2),
    classPropertyRow("signedDaysClock", "String", intervalPattern, nullptr, 3),
    methodRow("_toString", intervalToStringMember),
    methodRow("_renderJson", intervalRenderJson),
    classMethodRow("newInterval", intervalNew),
};

Value zeroInterval() {
    return newIntervalValue(0);
}

// Accepts an Interval unchanged and converts nothing: a plain number is refused, not read as
// nanoseconds.
Value coerceInterval(const Value& v) {
    if (v.as<Interval>()) return v;
    raisef("Interval.checkCoerceType: value %T is not Interval", v);
}

} // namespace

Ref<Type> createIntervalType(std::string_view name) {
    return withMembers(
        makeRef<Type>(std::string(name), &zeroInterval, &coerceInterval), kIntervalMembers);
}

} // namespace orvek
