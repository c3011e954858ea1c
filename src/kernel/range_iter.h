// The Int walks of the counted loops. The run loop reads them inline at the loop's top and in
// `i`, `j` and `k`, and steps them without a virtual call, so they live with the kernel; the
// Range and RangeBy types that make them belong to the collections.
#pragma once

#include "kernel/iterator.h"

#include <limits>

namespace orvek {

// A Range's walk stands one before the beginning (wrapping in 32 bits) and steps by one until it
// reaches the end, where it stays; an end one below the beginning gives nothing. A RangeBy's
// with an Int step stands at the beginning minus the step and adds the step until the sum
// passes the end or, after the first step, leaves the Int range.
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
    bool getNext() override { return by_ == 0 ? nextPlain() : stepBy(); }
    // A Range's walk (no step of its own): the next index, one up to the end.
    bool isPlain() const noexcept { return by_ == 0; }
    bool nextPlain() noexcept {
        if (curr_ == end_) return false;
        curr_ = static_cast<int32_t>(static_cast<uint32_t>(curr_) + 1u);
        return true;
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

} // namespace orvek
