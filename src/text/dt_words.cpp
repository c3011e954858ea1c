// The dt:: words of the (dtDyadic) family: arithmetic, comparison, rounding and formatting of
// DateTime and Interval values. Each pops both operands before it looks at either.
#include "kernel/linked_library.h"
#include "text/date_time.h"
#include "text/date_time_pattern.h"
#include "text/date_time_types.h"
#include "text/interval.h"

#include <limits>

namespace orvek {

namespace {

// Runs the two-operand words on DateTime and Interval values: operands come off the data stack,
// the first supported pair of types decides the computation, and one result is pushed. The helpers
// interval and dateTimeData answer null for another type, so a word chooses its case by testing
// pointers, and a pair that fits no case faults with the operator's name. The six relations share
// one template over dtDyadicCompareInt. kDateTimeSubOps at the end ties each word to the
// sub-operation number that selects it.
struct Operands {
    Value a;
    Value b;
};

// The right operand was pushed last and so comes off first; swapping the two pops would turn a - b
// into b - a.
Operands popOperands(ValueStack& s) {
    Value b = s.pop();
    Value a = s.pop();
    return {std::move(a), std::move(b)};
}

// Being noreturn, it can close a function that returns a value, as in dtDyadicCompareInt.
[[noreturn]] void panicDtDyadic(const char* op, const Value& a, const Value& b) {
    raisef("dt::%s: invalid operands %T, %T", op, a, b);
}

// The pointer reaches into the object that v holds, so it is good only while that value lives; the
// words keep their Operands in a local for this reason.
const DateTimeData* dateTimeData(const Value& v) {
    const auto* d = v.as<DateTime>();
    return d ? &d->data : nullptr;
}

const Interval* interval(const Value& v) {
    return v.as<Interval>();
}

void runDtDyadicAdd(ValueStack& s) {
    const Operands o = popOperands(s);
    const Interval* ia = interval(o.a);
    const Interval* ib = interval(o.b);
    if (ia && ib) return s.push(newIntervalValue(wrapAdd(ia->nanos, ib->nanos)));
    const DateTimeData* da = dateTimeData(o.a);
    const DateTimeData* db = dateTimeData(o.b);
    if (da && ib) return s.push(newDateTimeValue(addInterval(*da, ib->nanos)));
    // Addition takes the pair in either order, unlike subtraction, where an Interval minus a
    // DateTime faults.
    if (ia && db) return s.push(newDateTimeValue(addInterval(*db, ia->nanos)));
    panicDtDyadic("+", o.a, o.b);
}

void runDtDyadicSub(ValueStack& s) {
    const Operands o = popOperands(s);
    const Interval* ia = interval(o.a);
    const Interval* ib = interval(o.b);
    if (ia && ib) return s.push(newIntervalValue(wrapSub(ia->nanos, ib->nanos)));
    const DateTimeData* da = dateTimeData(o.a);
    const DateTimeData* db = dateTimeData(o.b);
    if (da && db) return s.push(newIntervalValue(subDateTimes(*da, *db)));
    // Negating by subtraction from 0 through wrapSub avoids the plain minus sign, which is
    // undefined in C++ for the lowest int64_t.
    if (da && ib) return s.push(newDateTimeValue(addInterval(*da, wrapSub(0, ib->nanos))));
    panicDtDyadic("-", o.a, o.b);
}

void runDtDyadicMul(ValueStack& s) {
    const Operands o = popOperands(s);
    // The Int may stand on either side, but one operand must be an Int: two Intervals fault.
    if (o.a.isInt() && interval(o.b))
        return s.push(newIntervalValue(wrapMul(o.a.asInt(), interval(o.b)->nanos)));
    if (interval(o.a) && o.b.isInt())
        return s.push(newIntervalValue(wrapMul(interval(o.a)->nanos, o.b.asInt())));
    panicDtDyadic("*", o.a, o.b);
}

void runDtDyadicDiv(ValueStack& s) {
    const Operands o = popOperands(s);
    const Interval* ia = interval(o.a);
    if (!ia || !o.b.isInt()) panicDtDyadic("/", o.a, o.b);
    // Besides zero this refuses negative divisors, which also rules out the lowest int64_t divided
    // by -1, a quotient that does not fit.
    if (o.b.asInt() <= 0) raisef("dt::/: divisor must be > 0, got %d", o.b.asInt());
    // Integer division drops the remainder toward zero: -7 nanoseconds divided by 2 gives -3.
    s.push(newIntervalValue(ia->nanos / o.b.asInt()));
}

// Both operands must be of the same kind. A DateTime against an Interval faults even under the
// equality words, which do not answer false, and the fault says "compare" whichever relation was
// asked for.
int dtDyadicCompareInt(const Value& a, const Value& b) {
    const DateTimeData* da = dateTimeData(a);
    const DateTimeData* db = dateTimeData(b);
    if (da && db) return compareDateTimes(*da, *db);
    const Interval* ia = interval(a);
    const Interval* ib = interval(b);
    if (ia && ib) return ia->nanos < ib->nanos ? -1 : ia->nanos > ib->nanos ? 1 : 0;
    panicDtDyadic("compare", a, b);
}

void runDtDyadicCompare(ValueStack& s) {
    const Operands o = popOperands(s);
    s.push(Value::ofInt(dtDyadicCompareInt(o.a, o.b)));
}

// Taking the test as a template argument gives each relation its own function with the plain
// handler signature that the table needs.
template <bool (*Test)(int)> void runDtDyadicRelation(ValueStack& s) {
    const Operands o = popOperands(s);
    s.push(Value::ofBool(Test(dtDyadicCompareInt(o.a, o.b))));
}

constexpr bool isLess(int c) {
    return c < 0;
}
constexpr bool isLessOrEqual(int c) {
    return c <= 0;
}
constexpr bool isGreater(int c) {
    return c > 0;
}
constexpr bool isGreaterOrEqual(int c) {
    return c >= 0;
}
constexpr bool isEqual(int c) {
    return c == 0;
}
constexpr bool isNotEqual(int c) {
    return c != 0;
}

// Checks each value as it is popped and copies the count out, since the Value is released on
// return.
int64_t popIntervalNanos(ValueStack& s) {
    const Value v = s.pop();
    const Interval* iv = interval(v);
    if (!iv) raiseTypeMismatch("Interval", v);
    return iv->nanos;
}

// Rounds to the nearest multiple of m, halfway values away from zero; a multiple beyond the
// range gives the range's end.
int64_t roundInterval(int64_t a, int64_t m) {
    // A multiple of zero or less leaves the value as it is, which also keeps the remainder below
    // from dividing by zero.
    if (m <= 0) return a;
    // The remainder takes the sign of a: -8 with m = 5 gives -3.
    const int64_t r = a % m;
    const uint64_t mag = magnitudeOf(r);
    // The doubling is done unsigned, where it cannot overflow, as mag is below m. For a = 7 and m
    // = 5 the remainder is 2, and 4 < 5 rounds down to 5.
    if (mag + mag < static_cast<uint64_t>(m)) return a - r;
    int64_t out = 0;
    // From the halfway point on, the value moves away from zero: 8 with m = 5 adds 2 to reach 10,
    // -8 subtracts 2 to reach -10, and 15 with m = 10 goes to 20.
    if (a >= 0) {
        if (__builtin_add_overflow(a, m - r, &out)) return std::numeric_limits<int64_t>::max();
    } else if (__builtin_sub_overflow(a, m + r, &out)) {
        return std::numeric_limits<int64_t>::min();
    }
    return out;
}

// The multiple is tested before the value is popped.
void runDtDyadicRound(ValueStack& s) {
    const int64_t m = popIntervalNanos(s);
    const int64_t a = popIntervalNanos(s);
    s.push(newIntervalValue(roundInterval(a, m)));
}

void runDtDyadicFmt(ValueStack& s) {
    const Operands o = popOperands(s);
    // The format is tested before the value, so when both are wrong the fault names the format.
    if (!o.b.isStr()) raisef("dt::fmt: format must be String, got %T", o.b);
    if (const DateTimeData* d = dateTimeData(o.a))
        return s.push(Value::ofStr(formatDateTimePattern(*d, o.b.asStr())));
    if (const Interval* iv = interval(o.a))
        return s.push(Value::ofStr(formatIntervalPattern(iv->nanos, o.b.asStr())));
    raisef("dt::fmt: value must be DateTime or Interval, got %T", o.a);
}

// The second column is the selecting number, not a position in the source: division is 11 and
// rounding 10. Renumbering a row would make existing code run a different word.
constexpr SubOpHandlerRow kDateTimeSubOps[] = {
    {Op::DtDyadic, 0, onDataStack<runDtDyadicAdd>},
    {Op::DtDyadic, 1, onDataStack<runDtDyadicSub>},
    {Op::DtDyadic, 2, onDataStack<runDtDyadicMul>},
    {Op::DtDyadic, 3, onDataStack<runDtDyadicCompare>},
    {Op::DtDyadic, 4, onDataStack<runDtDyadicRelation<isLess>>},
    {Op::DtDyadic, 5, onDataStack<runDtDyadicRelation<isLessOrEqual>>},
    {Op::DtDyadic, 6, onDataStack<runDtDyadicRelation<isGreater>>},
    {Op::DtDyadic, 7, onDataStack<runDtDyadicRelation<isGreaterOrEqual>>},
    {Op::DtDyadic, 8, onDataStack<runDtDyadicRelation<isEqual>>},
    {Op::DtDyadic, 9, onDataStack<runDtDyadicRelation<isNotEqual>>},
    {Op::DtDyadic, 10, onDataStack<runDtDyadicRound>},
    {Op::DtDyadic, 11, onDataStack<runDtDyadicDiv>},
    {Op::DtDyadic, 12, onDataStack<runDtDyadicFmt>},
};
constexpr LinkedLibrary kDateTimeWords {"text/date-time", Library::Core, {}, {}, kDateTimeSubOps};

} // namespace

ORVEK_LINKED_LIBRARY(kDateTimeWords)

} // namespace orvek
