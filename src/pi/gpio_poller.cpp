// The poller's table, its worker's body and one sweep. The table's lock is held for the copy
// of the table, for a filter's step and the publishing of its level, never while a line is read
// or an event posted; the controller's lock is never taken here.
#include "pi/gpio_poller.h"

#include "kernel/collector_gate.h"
#include "pi/gpio_pin.h"

#include <vector>

namespace orvek::pi {

namespace {

bool qualifies(const GpioPin& pin) {
    return pin.active.load() && pin.direction.load() == kDirectionIn
        && (pin.debounceMs.load() != 0 || pin.hasHandler());
}

} // namespace

GpioPoller::GpioPoller()
    : worker_("gpio-poller") { }

// A worker whose thread ended after a timed-out stop is reaped first, so the watch starts a
// fresh one.
Error GpioPoller::syncWatch(GpioPin& pin) {
    const bool watch = qualifies(pin);
    std::lock_guard life(lifeMu_);
    {
        std::lock_guard lock(mu_);
        worker_.reap();
        auto it = watches_.find(&pin);
        if (watch) {
            if (it == watches_.end())
                it = watches_.emplace(&pin, std::make_shared<PinWatch>(pin)).first;
            it->second->filter.setClampMs(pin.debounceMs.load());
            if (worker_.running()) return nullptr;
            return worker_.start([this](std::stop_token cancel) { loop(cancel); });
        }
        if (it != watches_.end()) {
            it->second->dropped = true;
            watches_.erase(it);
        }
        pin.haveLogic.store(false);
    }
    stopWorkerIfIdle();
    return nullptr;
}

void GpioPoller::remove(GpioPin& pin) {
    std::lock_guard life(lifeMu_);
    {
        std::lock_guard lock(mu_);
        auto it = watches_.find(&pin);
        if (it == watches_.end()) return;
        it->second->dropped = true;
        watches_.erase(it);
    }
    stopWorkerIfIdle();
}

void GpioPoller::stop() {
    std::lock_guard life(lifeMu_);
    {
        std::lock_guard lock(mu_);
        for (auto& [pin, watch] : watches_)
            watch->dropped = true;
        watches_.clear();
    }
    worker_.stop();
}

// Outside the table's lock: the worker may be waiting to publish under it.
void GpioPoller::stopWorkerIfIdle() {
    {
        std::lock_guard lock(mu_);
        if (!watches_.empty()) return;
    }
    worker_.stop();
}

std::optional<bool> GpioPoller::logicalFor(const GpioPin& pin) {
    std::lock_guard lock(mu_);
    auto it = watches_.find(&pin);
    if (it == watches_.end()) return std::nullopt;
    const DebouncedLevel level = it->second->filter.logical();
    if (!level.have) return std::nullopt;
    return level.level;
}

bool GpioPoller::watches(const GpioPin& pin) {
    std::lock_guard lock(mu_);
    return watches_.contains(&pin);
}

// A sweep that finds no memory is cut short and counted as ended all the same; the next one
// samples the lines again.
void GpioPoller::loop(std::stop_token cancel) {
    while (Worker::waitCancel(cancel, kPollPeriod) != 2) {
        bool carryOn = true;
        try {
            carryOn = tick(now(), cancel);
        } catch (const std::bad_alloc&) { }
        {
            std::lock_guard lock(mu_);
            sweepsEnded_++;
        }
        swept_.notify_all();
        if (!carryOn) return;
    }
}

bool GpioPoller::tick(Clock::time_point at, std::stop_token cancel) {
    std::vector<std::shared_ptr<PinWatch>> list;
    {
        std::lock_guard lock(mu_);
        sweepsBegun_++;
        list.reserve(watches_.size());
        for (const auto& [pin, watch] : watches_)
            list.push_back(watch);
    }
    for (const std::shared_ptr<PinWatch>& w : list) {
        GpioPin& pin = w->pin;
        if (!pin.active.load() || pin.direction.load() != kDirectionIn) continue;
        const std::optional<bool> raw = pin.sampleRaw();
        if (!raw) continue;
        DebouncedSample s;
        {
            std::lock_guard lock(mu_);
            if (w->dropped) continue;
            s = w->filter.sample(*raw, at);
            pin.logical.store(s.level);
            pin.haveLogic.store(true);
            if (pin.direction.load() == kDirectionIn) pin.value.store(s.level);
        }
        std::optional<MintEventFn> poster;
        if (s.rose) poster = pin.onHigh();
        if (s.fell) poster = pin.onLow();
        // An edge already taken by the filter is posted late, not lost, when its event finds
        // no memory.
        bool posted = true;
        if (poster && !retryOutOfMemory(cancel, [&] {
                posted = poster->post(Value::ofObject(&pin), {}, cancel);
            }))
            return false;
        if (!posted) return false;
    }
    return true;
}

void GpioPoller::setClock(ClockFn clock) {
    std::lock_guard lock(mu_);
    clock_ = std::move(clock);
}

GpioPoller::Clock::time_point GpioPoller::now() {
    ClockFn clock;
    {
        std::lock_guard lock(mu_);
        if (!clock_) return Clock::now();
        clock = clock_;
    }
    return clock();
}

bool GpioPoller::waitForSweeps(int32_t n, std::chrono::milliseconds limit) {
    const StoppedWait stopped;
    std::unique_lock lock(mu_);
    const uint64_t target = sweepsBegun_ + static_cast<uint64_t>(n);
    return swept_.wait_for(lock, limit, [&] { return sweepsEnded_ >= target; });
}

} // namespace orvek::pi
