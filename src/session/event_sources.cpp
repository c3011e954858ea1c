// Timers, tickers and again sources: their clocks, threads and firing.
#include "session/event_sources.h"

#include "kernel/builtin_catalog.h"
#include "kernel/service_threads.h"

namespace orvek {

Type* EventTimer::orvekType() const {
    return builtinType(BuiltinType::EventTimer);
}
Type* EventTicker::orvekType() const {
    return builtinType(BuiltinType::EventTicker);
}
Type* EventAgain::orvekType() const {
    return builtinType(BuiltinType::EventAgain);
}

void bindMint(ClockEventSource& s) {
    s.mint_ = mintForMethod(Value::ofObject(&s), "_onFire");
}

void ClockEventSource::fire(std::stop_token st) {
    if (closed()) return;
    if (!handlerAlive(userHandler.get())) {
        close();
        return;
    }
    if (st.stop_possible()) {
        (void)mint_.post(Value::ofObject(this), {}, std::move(st));
    } else {
        mint_(Value::ofObject(this));
    }
}

void ClockEventSource::stop() {
    std::lock_guard lock(mu_);
    if (clock_) clock_->stop();
}

void ClockEventSource::close() {
    bool open = false;
    if (!closed_.compare_exchange_strong(open, true, std::memory_order_acq_rel)) return;
    std::lock_guard lock(mu_);
    if (clock_) clock_->close();
    clock_.reset();
}

// The thread keeps the source alive until the source closes or the service threads are
// stopped; it only posts. A thread that cannot start leaves the source unarmed. A firing that
// finds no memory to post is posted late rather than lost, since a handler may wait for it.
void ClockEventSource::arm(bool periodic, int64_t nanos) {
    std::lock_guard lock(mu_);
    if (closed()) return;
    if (!clock_) {
        auto clock = std::make_shared<SteadyTimer>();
        Outcome<ServiceThread> t = spawnServiceThread(
            hostTypeName(), [self = Ref<ClockEventSource>(this), clock](std::stop_token st) {
                while (clock->wait(st) == QueueStatus::Ok && !self->closed()) {
                    if (!retryOutOfMemory(st, [&] { self->fire(st); })) return;
                }
            });
        if (!t) raisef("%s: %w", hostTypeName(), t.error());
        clock_ = std::move(clock);
    }
    const auto d = std::chrono::nanoseconds(nanos);
    if (periodic) {
        clock_->armEvery(d);
    } else {
        clock_->armAfter(d);
    }
}

void EventTimer::eventAt(int64_t nanosLeft) {
    if (closed()) return;
    if (nanosLeft <= 0) {
        fire();
        return;
    }
    eventAfter(nanosLeft);
}

void EventTicker::eventEvery(int64_t nanos) {
    if (nanos <= 0) raise("EventTicker.eventEvery: interval must be positive");
    arm(true, nanos);
}

} // namespace orvek
