// The iterator of a counted loop over Ints. The run loop reads it inline at the loop's top and
// in `i`, `j` and `k`, so it lives with the kernel; the Range type that makes it belongs to the
// collections.
#pragma once

#include "kernel/iterator.h"

namespace orvek {

// Stands one before the beginning (wrapping in 32 bits) and steps by one until it reaches the
// end, where it stays; an end one below the beginning gives nothing.
class RangeIter final : public Object, public Iterator {
public:
    RangeIter(int32_t b, int32_t e)
        : Object(Kind::RangeIter)
        , curr_(static_cast<int32_t>(static_cast<uint32_t>(b) - 1u))
        , end_(e) { }
    Value current() override { return Value::ofInt(curr_); }
    bool getNext() override {
        if (curr_ == end_) return false;
        curr_ = static_cast<int32_t>(static_cast<uint32_t>(curr_) + 1u);
        return true;
    }
    int32_t currentUnchecked() const noexcept { return curr_; }
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "RangeIter"; }

private:
    int32_t curr_;
    const int32_t end_;
};

} // namespace orvek
