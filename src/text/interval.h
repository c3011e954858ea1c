// Spans of time: the Interval value, a signed count of nanoseconds, and its natural text.
#pragma once

#include "collections/value_key.h"
#include "kernel/value.h"

#include <cstdint>
#include <string>

namespace orvek {

// As a map key or set element an Interval matches another of the same length.
class Interval final : public Object, public ValueKeyed {
public:
    explicit Interval(int64_t n)
        : nanos(n) { }
    const int64_t nanos;

    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    bool naturalString(std::string& out) const override;
    std::string hostTypeName() const override { return "Interval"; }
    uint32_t keyHash() const noexcept override {
        const auto n = static_cast<uint64_t>(nanos);
        return static_cast<uint32_t>(n ^ (n >> 32));
    }
    bool keyEquals(const Object& sameClass) const noexcept override {
        return nanos == static_cast<const Interval&>(sameClass).nanos;
    }
};

Value newIntervalValue(int64_t nanos);

// The natural text: "0s", one unit below a second (1.5µs, 2ms), else hours, minutes and
// seconds (100h0m0.25s), with a leading "-" for a negative span.
std::string intervalToString(int64_t nanos);

// The magnitude of a count; the most negative one has 2^63, which only an unsigned holds.
constexpr uint64_t magnitudeOf(int64_t n) {
    return n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
}

// Two's-complement sums and products of counts, which wrap instead of overflowing.
constexpr int64_t wrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
constexpr int64_t wrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
constexpr int64_t wrapMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

} // namespace orvek
