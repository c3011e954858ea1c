// The clock event sources and the again source: each keeps its user's handler and posts, with
// itself as the source, an event for its internal method `_onFire`, which the event loop runs
// and which calls the user's handler while the source is open and the handler alive.
#pragma once

#include "session/event_loop.h"

#include <mutex>

namespace orvek {

// A source that calls its user's handler. The handler's receiver may hold the source, so the
// cycle collector sees it.
class HandlerEventSource : public Object {
public:
    explicit HandlerEventSource(Ref<MethodRef> handler)
        : userHandler(std::move(handler))
        , madeMask(makerMask()) {
        markHoldsValues();
    }
    // Never changed once made; only the cycle collector empties a source nothing reaches (a
    // source at work is held by its own thread: a clock until it is closed, a program's run
    // until it posts).
    Ref<MethodRef> userHandler;
    // The mask the source was made under: its events run under it, and only code holding no
    // bit beyond it arms, fires, stops or closes the source (refuseForeignWork).
    const uint32_t madeMask;

    void visitHeld(HeldVisitor& v) const override {
        if (userHandler) v.visit(userHandler.get());
    }
    void dropHeld() override { Ref<MethodRef> gone = std::move(userHandler); }
};

class ClockEventSource : public HandlerEventSource {
public:
    using HandlerEventSource::HandlerEventSource;

    bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }
    // Posts one event while open and alive; a forgotten handler closes the source instead. On
    // the source's own thread the token (the thread's) ends a wait for room.
    void fire(std::stop_token st = {});
    // Stops the clock; a pending firing is cancelled.
    void stop();
    // Once: marks the source closed and ends its thread.
    void close();

protected:
    // Arms the clock, starting the source's thread on first use; nothing once closed.
    void arm(bool periodic, int64_t nanos);

private:
    friend void bindMint(ClockEventSource& s);
    MintEventFn mint_;
    std::atomic<bool> closed_ {false};
    std::mutex mu_;
    std::shared_ptr<SteadyTimer> clock_;
};

class EventTimer final : public ClockEventSource {
public:
    using ClockEventSource::ClockEventSource;
    void eventAfter(int64_t nanos) { arm(false, nanos); }
    // A moment already past fires at once, on the calling thread.
    void eventAt(int64_t nanosLeft);
    std::string hostTypeName() const override { return "EventTimer"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

class EventTicker final : public ClockEventSource {
public:
    using ClockEventSource::ClockEventSource;
    // "EventTicker.eventEvery: interval must be positive" for zero or less.
    void eventEvery(int64_t nanos);
    std::string hostTypeName() const override { return "EventTicker"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

class EventAgain final : public ClockEventSource {
public:
    using ClockEventSource::ClockEventSource;
    std::string hostTypeName() const override { return "EventAgain"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

// A source of the kind, with its posting function bound to its own `_onFire`.
template <class S> Ref<S> newClockEventSource(Ref<MethodRef> handler) {
    Ref<S> s = makeRef<S>(std::move(handler));
    bindMint(*s);
    return s;
}

} // namespace orvek
