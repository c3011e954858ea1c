// The Interval value and its natural text, worked out on the magnitude in unsigned 64-bit
// arithmetic so that the most negative span prints whole.
#include "text/interval.h"

#include "kernel/builtin_catalog.h"
#include "text/date_time.h"

namespace orvek {

namespace {

// v in the given unit, with up to `digits` fraction digits and no trailing zeros.
std::string unitText(uint64_t v, uint64_t unit, int digits) {
    std::string text = std::to_string(v / unit);
    const uint64_t rem = v % unit;
    if (rem == 0) return text;
    std::string frac = std::to_string(rem);
    frac.insert(0, static_cast<size_t>(digits) - frac.size(), '0');
    frac.erase(frac.find_last_not_of('0') + 1);
    return text + "." + frac;
}

} // namespace

std::string intervalToString(int64_t nanos) {
    if (nanos == 0) return "0s";
    const uint64_t mag = magnitudeOf(nanos);
    std::string text;
    if (mag < kNanosPerMicro) {
        text = std::to_string(mag) + "ns";
    } else if (mag < kNanosPerMilli) {
        text = unitText(mag, kNanosPerMicro, 3) + "\u00b5s";
    } else if (mag < kNanosPerSecond) {
        text = unitText(mag, kNanosPerMilli, 6) + "ms";
    } else {
        const uint64_t secs = mag / kNanosPerSecond;
        if (secs >= 3600) text += std::to_string(secs / 3600) + "h";
        if (secs >= 60) text += std::to_string(secs / 60 % 60) + "m";
        text += unitText(secs % 60 * kNanosPerSecond + mag % kNanosPerSecond, kNanosPerSecond, 9)
            + "s";
    }
    return nanos < 0 ? "-" + text : text;
}

Type* Interval::orvekType() const {
    return builtinType(BuiltinType::Interval);
}

bool Interval::naturalString(std::string& out) const {
    out = intervalToString(nanos);
    return true;
}

Value newIntervalValue(int64_t nanos) {
    return Value::ofObject(new Interval(nanos));
}

} // namespace orvek
