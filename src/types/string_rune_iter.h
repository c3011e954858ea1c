// The iterator over the code points of a String, which `foreach` walks through the String's
// `_tryGetIter`.
#pragma once

#include "kernel/iterator.h"

namespace orvek {

class StringRuneIter final : public Object, public Iterator {
public:
    explicit StringRuneIter(Value text)
        : s_(std::move(text)) { }

    // Decodes the next code point; a byte that starts no valid UTF-8 sequence faults with
    // its offset.
    bool getNext() override;
    Value current() override { return Value::ofInt(curr_); }

    std::string hostTypeName() const override { return "StringRuneIter"; }
    Iterator* asIterator() override { return this; }

private:
    Value s_;
    size_t off_ = 0;
    int32_t curr_ = 0;
};

} // namespace orvek
