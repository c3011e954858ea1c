// The filter's one step: the first sample sets the level, a sample inside an ignore period
// changes nothing, and any other change is accepted at once and opens a new period.
#include "pi/debounce_filter.h"

namespace orvek::pi {

DebouncedSample DebounceFilter::sample(bool raw, TimePoint now) noexcept {
    if (!have_) {
        logical_ = raw;
        have_ = true;
        clamping_ = false;
        return {raw, false, false};
    }
    if (clampMs_ > 0 && clamping_) {
        if (now < clampUntil_) return {logical_, false, false};
        clamping_ = false;
    }
    if (raw == logical_) return {logical_, false, false};
    logical_ = raw;
    if (clampMs_ > 0) {
        clamping_ = true;
        clampUntil_ = now + std::chrono::milliseconds(clampMs_);
    }
    return {raw, raw, !raw};
}

} // namespace orvek::pi
