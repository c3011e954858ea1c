// DebounceFilter: turns the raw samples of one input pin into an accepted level and its edges.
// A change is accepted on its first sample; further changes are ignored until the debounce time
// has passed since the last accepted one.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvek::pi {

struct DebouncedSample {
    bool level = false;
    bool rose = false;
    bool fell = false;
};

struct DebouncedLevel {
    bool level = false;
    // A first sample has been taken.
    bool have = false;
};

class DebounceFilter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // A new debounce time (0 or less: none) ends a running ignore period; the accepted level
    // stays.
    void setClampMs(int32_t ms) noexcept {
        clampMs_ = ms;
        clamping_ = false;
    }
    int32_t clampMs() const noexcept { return clampMs_; }
    DebouncedSample sample(bool raw, TimePoint now) noexcept;
    DebouncedLevel logical() const noexcept { return {logical_, have_}; }

private:
    int32_t clampMs_ = 0;
    bool logical_ = false;
    bool have_ = false;
    TimePoint clampUntil_ {};
    bool clamping_ = false;
};

} // namespace orvek::pi
