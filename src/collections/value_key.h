// Key identity of maps and sets: two keys are one key when they have the same language type
// and equal values. Scalars and texts compare by value (Float +0 and -0 are one key, a NaN is
// equal to nothing, itself included); objects compare by identity, except the value kinds
// (date-times, intervals, colours, points and the like), which say themselves how they compare.
#pragma once

#include "kernel/value.h"

#include <cstdint>

namespace orvek {

// The contract of an object that is a value kind: two objects of the same class with equal
// contents are one key. keyEquals is only asked with another object of the same class.
class ValueKeyed {
public:
    virtual ~ValueKeyed() = default;
    virtual uint32_t keyHash() const noexcept = 0;
    virtual bool keyEquals(const Object& sameClass) const noexcept = 0;
};

// A Float NaN: a key that no look-up ever finds.
inline bool isNaNKey(const Value& k) noexcept {
    return k.isFloat() && k.asFloat() != k.asFloat();
}

uint32_t keyHash(const Value& k) noexcept;
bool keyEquals(const Value& a, const Value& b) noexcept;

} // namespace orvek
