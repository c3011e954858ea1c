// Ranges, the language's counted loops: a `Range` walks the Ints from its beginning to its end
// inclusive, a `RangeBy` walks Ints, Uints or Floats from its beginning towards its end in
// steps. Both are immutable; every walk gets an iterator of its own. The null iterator walks
// nothing.
#pragma once

#include "kernel/iterator.h"
#include "kernel/range_iter.h"
#include "kernel/stack.h"

namespace orvek {

class Range final : public Object, public Iterable {
public:
    Range(int32_t b, int32_t e)
        : beg(b)
        , end(e) { }
    const int32_t beg;
    const int32_t end;
    Value getIter() override;
    Iterable* asIterable() override { return this; }
    std::string hostTypeName() const override { return "Range"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

// The beginning, end and step of a RangeBy are of one type, Int, Uint or Float, taken from the
// step; sums are that type's own arithmetic.
class RangeBy final : public Object, public Iterable {
public:
    RangeBy(Value b, Value e, Value s)
        : beg(std::move(b))
        , end(std::move(e))
        , by(std::move(s)) { }
    const Value beg;
    const Value end;
    const Value by;
    Value getIter() override;
    Iterable* asIterable() override { return this; }
    std::string hostTypeName() const override { return "RangeBy"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

// The walk of a RangeBy with a Uint or Float step: it stands at beginning minus step and adds the
// step until the sum passes the end. After the first step a Uint sum that leaves the type's
// range ends the walk too; a Float sum that does not compare with the end (NaN) counts as
// passing it.
class RangeByIter final : public Object, public Iterator {
public:
    explicit RangeByIter(const RangeBy& r);
    Value current() override { return curr_; }
    bool getNext() override;
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "RangeByIter"; }

private:
    const Value end_;
    const Value by_;
    Value curr_;
    bool first_ = true;
};

// Faults unless beg <= end or beg == end + 1 (wrapping in 32 bits), the empty range.
void assertRangeValid(int32_t beg, int32_t end);
// Faults unless the three are of one numeric type, the step is not zero and the beginning
// lies on the step's side of the end (or the range is the empty form, end + by == beg).
void assertRangeByValid(const Value& beg, const Value& end, const Value& by);
// The makers behind `range`, `rangeby` and the types' `new`: they pop their operands from the
// data stack (the end or step first), check them and return the new range.
Value newRange(ValueStack& ds);
Value newRangeBy(ValueStack& ds);

} // namespace orvek
