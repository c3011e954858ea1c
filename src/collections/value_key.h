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

uint32_t keyHashOther(const Value& k) noexcept;
bool keyEqualsOther(const Value& a, const Value& b) noexcept;

// The tag takes part in the hash so that Int 1, Uint 1 and Bool true spread apart. Int and
// Uint keys, the commonest, are answered here; the other kinds out of line.
inline uint32_t keyHash(const Value& k) noexcept {
    if (k.isIntegral()) return k.bits32() ^ (static_cast<uint32_t>(k.tag()) << 29);
    if (k.isStr()) return static_cast<const StrObj*>(k.heapObject())->hash();
    return keyHashOther(k);
}

inline bool keyEquals(const Value& a, const Value& b) noexcept {
    if (a.tag() != b.tag()) return false;
    if (a.isIntegral()) return a.bits32() == b.bits32();
    // One text or one object is one key; the bytes and value kinds are compared out of line.
    if (a.isHeap() && a.heapObject() == b.heapObject()) return true;
    return keyEqualsOther(a, b);
}

} // namespace orvek
