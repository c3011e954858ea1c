// Ranges, their iterators and the null iterator.
#include "collections/range.h"

#include "kernel/builtin_catalog.h"
#include "kernel/error.h"
#include "kernel/run_loop.h"

#include <limits>

namespace orvek {

namespace {

// Keeps the low 32 bits of a 64-bit result: 2147483648 comes back as -2147483648. Callers widen
// before adding or subtracting, because signed overflow in 32 bits is undefined.
int32_t wrapInt(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// The language name of a step's type, as the same-type messages give it.
const char* stepTypeName(const Value& by) {
    return by.isInt() ? "Int" : by.isUint() ? "Uint" : "Float";
}

// a + b and a - b in the type of b, Ints and Uints wrapping in 32 bits.
Value addInType(const Value& a, const Value& b) {
    // The tag of b alone picks the arithmetic, so a must already be of that type.
    switch (b.tag()) {
    case Tag::Int:
        return Value::ofInt(wrapInt(static_cast<int64_t>(a.asInt()) + b.asInt()));
    case Tag::Uint:
        return Value::ofUint(a.asUint() + b.asUint());
    default:
        return Value::ofFloat(a.asFloat() + b.asFloat());
    }
}

// RangeByIter starts from this difference; for Uints, 0 - 1 gives 4294967295, which the first step
// brings back to 0.
Value subInType(const Value& a, const Value& b) {
    switch (b.tag()) {
    case Tag::Int:
        return Value::ofInt(wrapInt(static_cast<int64_t>(a.asInt()) - b.asInt()));
    case Tag::Uint:
        return Value::ofUint(a.asUint() - b.asUint());
    default:
        return Value::ofFloat(a.asFloat() - b.asFloat());
    }
}

// Comparisons of two values of one numeric type; Uints compare unsigned.
bool equalInType(const Value& a, const Value& b) {
    switch (b.tag()) {
    case Tag::Int:
        return a.asInt() == b.asInt();
    case Tag::Uint:
        return a.asUint() == b.asUint();
    default:
        return a.asFloat() == b.asFloat();
    }
}

// A NaN compares false both ways, so assertRangeByValid lets a NaN bound through, and the walk
// then ends at its first step.
bool lessInType(const Value& a, const Value& b) {
    switch (b.tag()) {
    case Tag::Int:
        return a.asInt() < b.asInt();
    case Tag::Uint:
        return a.asUint() < b.asUint();
    default:
        return a.asFloat() < b.asFloat();
    }
}

// Every Uint step is positive; a Float step that is not greater than 0 counts as negative.
bool stepIsPositive(const Value& by) {
    switch (by.tag()) {
    case Tag::Int:
        return by.asInt() > 0;
    case Tag::Uint:
        return true;
    default:
        return by.asFloat() > 0.0f;
    }
}

// A Float step of -0.0 counts as zero too; a NaN step does not.
bool stepIsZero(const Value& by) {
    switch (by.tag()) {
    case Tag::Int:
        return by.asInt() == 0;
    case Tag::Uint:
        return by.asUint() == 0;
    default:
        return by.asFloat() == 0.0f;
    }
}

} // namespace

void assertRangeValid(int32_t beg, int32_t end) {
    // With end 3, a beginning of 4 is the empty range and passes, while 5 faults.
    if (beg <= end || beg == wrapInt(static_cast<int64_t>(end) + 1)) return;
    raise("range is invalid: requires beg <= end (or empty beg == end+1)");
}

void assertRangeByValid(const Value& beg, const Value& end, const Value& by) {
    if (!beg.isNumeric() || !end.isNumeric() || !by.isNumeric())
        raisef("rangeby requires numeric beg/end/by, got %T %T %T", beg, end, by);
    // The tags must agree before the helpers below run, since they read both operands by the tag
    // of one.
    if (beg.tag() != by.tag())
        raisef("rangeby requires same numeric type, got beg %T by %s", beg, stepTypeName(by));
    if (end.tag() != by.tag())
        raisef("rangeby requires same numeric type, got end %T by %s", end, stepTypeName(by));
    // Tested before the empty form: with a zero step, beg == end would match end + by == beg and
    // be accepted.
    if (stepIsZero(by)) raise("range by must not be 0");
    // The empty form lies on the wrong side of the end, so it has to pass before the direction
    // tests. For example, 5 to 3 by 2 is accepted because 3 + 2 is 5.
    if (equalInType(addInType(end, by), beg)) return;
    if (stepIsPositive(by)) {
        if (lessInType(end, beg))
            raise("range is invalid: positive by requires beg <= end (or empty beg == end+by)");
        return;
    }
    if (lessInType(beg, end))
        raise("range is invalid: negative by requires beg >= end (or empty beg == end+by)");
}

Value newRange(ValueStack& ds) {
    // The end was pushed last and comes off first. Both operands are already off the stack if the
    // check faults.
    const int32_t end = popInt(ds);
    const int32_t beg = popInt(ds);
    assertRangeValid(beg, end);
    return Value::ofObject(new Range(beg, end));
}

Value newRangeBy(ValueStack& ds) {
    Value by = ds.pop();
    Value end = ds.pop();
    Value beg = ds.pop();
    assertRangeByValid(beg, end, by);
    return Value::ofObject(new RangeBy(std::move(beg), std::move(end), std::move(by)));
}

Value Range::getIter() {
    return Value::ofObject(new RangeIter(beg, end));
}

Type* Range::orvekType() const {
    return builtinType(BuiltinType::Range);
}

Value RangeBy::getIter() {
    // Int steps must leave here: RangeByIter::getNext has no Int case and would read them as
    // Floats.
    if (by.isInt()) return Value::ofObject(new RangeIter(beg.asInt(), end.asInt(), by.asInt()));
    return Value::ofObject(new RangeByIter(*this));
}

Type* RangeBy::orvekType() const {
    return builtinType(BuiltinType::RangeBy);
}

// Starts one step before the beginning, so the first getNext lands on it. End and step are copied,
// so the walk does not refer back to the RangeBy.
RangeByIter::RangeByIter(const RangeBy& r)
    : end_(r.end)
    , by_(r.by)
    , curr_(subInType(r.beg, r.by)) { }

bool RangeByIter::getNext() {
    Value sum;
    switch (by_.tag()) {
    case Tag::Uint: {
        // Summed in 64 bits so that a carry out of the Uint range shows.
        const uint64_t s = static_cast<uint64_t>(curr_.asUint()) + by_.asUint();
        // The first step may carry: from 0 by 1, the walk stands at 4294967295 and the sum is cut
        // back to 0. On later steps a carry ends the walk; otherwise a walk up to 4294967295 would
        // start over at 0.
        if (!first_ && s > std::numeric_limits<uint32_t>::max()) return false;
        sum = Value::ofUint(static_cast<uint32_t>(s));
        if (sum.asUint() > end_.asUint()) return false;
        break;
    }
    default: {
        const float s = curr_.asFloat() + by_.asFloat();
        // Written as "does not stay on this side", so a NaN sum or end ends the walk.
        const bool passes = by_.asFloat() > 0.0f ? !(s <= end_.asFloat()) : !(s >= end_.asFloat());
        if (passes) return false;
        sum = Value::ofFloat(s);
        break;
    }
    }
    // Reached only by a successful step, so after the end current stays on the last element and
    // further calls answer false again.
    curr_ = std::move(sum);
    first_ = false;
    return true;
}

} // namespace orvek
