// Ranges, the language's counted loops: a `Range` walks the Ints from its beginning to its end
// inclusive, a `RangeBy` walks Ints, Uints or Floats from its beginning towards its end in
// steps. Both are immutable; every walk gets an iterator of its own. The null iterator walks
// nothing.
#pragma once

#include "kernel/iterator.h"
#include "kernel/stack.h"

#include <limits>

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

// The Int walks, which the run loop steps without a virtual call. A Range's stands one before
// the beginning (wrapping in 32 bits) and steps by one until it reaches the end, where it stays;
// an end one below the beginning gives nothing. A RangeBy's with an Int step stands at the
// beginning minus the step and adds the step until the sum passes the end or, after the first
// step, leaves the Int range.
class RangeIter final : public Object, public Iterator {
public:
    RangeIter(int32_t b, int32_t e)
        : Object(Kind::RangeIter)
        , curr_(static_cast<int32_t>(static_cast<uint32_t>(b) - 1u))
        , end_(e) { }
    RangeIter(int32_t b, int32_t e, int32_t by)
        : Object(Kind::RangeIter)
        , curr_(static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(by)))
        , end_(e)
        , by_(by) { }
    Value current() override { return Value::ofInt(curr_); }
    bool getNext() override {
        if (by_ == 0) {
            if (curr_ == end_) return false;
            curr_ = static_cast<int32_t>(static_cast<uint32_t>(curr_) + 1u);
            return true;
        }
        return stepBy();
    }
    int32_t currentUnchecked() const noexcept { return curr_; }
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return by_ == 0 ? "RangeIter" : "RangeByIter"; }

private:
    bool stepBy() noexcept {
        const int64_t s = static_cast<int64_t>(curr_) + by_;
        if (!first_
            && (s < std::numeric_limits<int32_t>::min() || s > std::numeric_limits<int32_t>::max()))
            return false;
        const auto sum = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(s)));
        if (by_ > 0 ? sum > end_ : sum < end_) return false;
        curr_ = sum;
        first_ = false;
        return true;
    }

    int32_t curr_;
    const int32_t end_;
    // 0 for a Range's walk; a RangeBy's step otherwise.
    const int32_t by_ = 0;
    bool first_ = true;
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

// The iterator with no items, handed out for a small ordered map that does not exist. It holds
// nothing, so one shared instance serves every walk.
class NullIter final : public Object, public Iterator {
public:
    Value current() override;
    bool getNext() override { return false; }
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "NullIter"; }
};

// The shared NullIter as a value.
Value nullIter();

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
