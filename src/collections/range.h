// Ranges: a beginning and an end, iterated inclusively.
#pragma once

#include "kernel/iterator.h"

namespace orvek {

class Range final : public Object, public Iterable {
public:
    Range(int32_t b, int32_t e)
        : beg(b)
        , end(e) { }
    int32_t beg;
    int32_t end;
    Value getIter() override;
    Iterable* asIterable() override { return this; }
    std::string hostTypeName() const override { return "Range"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

// Counts from the beginning to the end inclusive; an end one below the beginning is empty.
class RangeIter final : public Object, public Iterator {
public:
    RangeIter(int32_t b, int32_t e)
        : Object(Kind::RangeIter)
        , next_(b)
        , end_(e) { }
    Value current() override;
    bool getNext() override {
        if (next_ > end_) return false;
        cur_ = next_++;
        started_ = true;
        return true;
    }
    // The current item once getNext has answered true.
    int32_t currentUnchecked() const noexcept { return static_cast<int32_t>(cur_); }
    bool started() const noexcept { return started_; }
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "RangeIter"; }

private:
    int64_t next_;
    int64_t end_;
    int64_t cur_ = 0;
    bool started_ = false;
};

void assertRangeValid(int32_t beg, int32_t end);

} // namespace orvek
