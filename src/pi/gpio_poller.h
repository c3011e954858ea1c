// The input poller: the table of watched pins (active inputs with a debounce time or an edge
// handler) and the worker that samples them every 2 ms, debounces each sample, publishes the
// accepted level on the pin and posts one event per debounced edge that has a handler.
#pragma once

#include "kernel/error.h"
#include "pi/debounce_filter.h"
#include "pi/worker.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace orvek::pi {

class GpioPin;

inline constexpr std::chrono::milliseconds kPollPeriod {2};

class GpioPoller {
public:
    using Clock = std::chrono::steady_clock;
    using ClockFn = std::function<Clock::time_point()>;

    GpioPoller();

    // Watches the pin while it is active, an input and has a debounce time or a handler, and
    // starts the worker for the first watch; otherwise forgets it and clears its published
    // level, so that its value reads the line, and stops the worker after the last watch. An
    // error when the worker's thread cannot start (the watch stays, for the next call).
    Error syncWatch(GpioPin& pin);
    void remove(GpioPin& pin);
    // Forgets every pin and stops the worker.
    void stop();
    // The debounced level of a watched pin whose filter has taken a sample.
    std::optional<bool> logicalFor(const GpioPin& pin);
    bool watches(const GpioPin& pin);

    // The worker's body: a sweep 2 ms after the previous one ended, until the signal is raised.
    void loop(std::stop_token cancel);
    // One sweep at the time given; false when a post waiting for room was ended by the signal.
    bool tick(Clock::time_point now, std::stop_token cancel);

    // The clock of the sweeps (the steady clock when given none), for tests.
    void setClock(ClockFn now);
    Worker& worker() noexcept { return worker_; }
    // Waits until n sweeps that began after the call have ended, up to the limit; for tests
    // that change a line and need it seen.
    bool waitForSweeps(int32_t n, std::chrono::milliseconds limit);

private:
    struct PinWatch {
        explicit PinWatch(GpioPin& p)
            : pin(p) { }
        GpioPin& pin;
        DebounceFilter filter;
        // Set under the lock when the watch leaves the table, so a sweep holding a copy
        // publishes nothing for a pin that was let go.
        bool dropped = false;
    };

    // Stops the worker when the table is empty; with lifeMu_ held.
    void stopWorkerIfIdle();
    Clock::time_point now();

    // Held by each change of the table from finding the change to the start or stop of the
    // worker it decides, so a watch added while the last one goes cannot find the worker still
    // running and then have it stopped under it. Taken before mu_; the worker never takes it.
    std::mutex lifeMu_;
    // Guards the table, the filters, the clock and the sweep count.
    std::mutex mu_;
    std::condition_variable swept_;
    std::map<const GpioPin*, std::shared_ptr<PinWatch>> watches_;
    ClockFn clock_;
    uint64_t sweepsBegun_ = 0;
    uint64_t sweepsEnded_ = 0;
    Worker worker_;
};

} // namespace orvek::pi
