// The Esc and function keys: a process-wide latch holding the last key until language code
// takes it, and EventEscFn sources that post an event for every key while started. The
// terminal interface feeds both through latchEscFn.
#pragma once

#include "session/event_loop.h"

#include <mutex>
#include <stop_token>

namespace orvek {

// Codes 0 (Esc) to 12 (F12) are latched and delivered to the started sources; others change
// nothing. A delivery waits for room in the loop's pipe until the token (when given) is stopped.
void latchEscFn(int32_t code, std::stop_token st = {});
// The latched code, -1 for none, leaving -1 in its place.
int32_t takeEscFn();
void clearEscFn();

class EventEscFn final : public Object {
public:
    explicit EventEscFn(Ref<MethodRef> handler)
        : userHandler(std::move(handler))
        , madeMask(makerMask()) { }
    const Ref<MethodRef> userHandler;
    // As HandlerEventSource's: only code holding no bit beyond it starts, stops or closes the
    // source.
    const uint32_t madeMask;

    void start();
    void stop();
    // Once: closed for good and unsubscribed.
    void close();
    // Posts the code while started and open; a forgotten handler closes the source instead.
    // With a token that can stop, the wait for room ends when it is stopped.
    void deliver(int32_t code, std::stop_token st = {});
    bool closed() const;

    std::string hostTypeName() const override { return "EventEscFn"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    friend Ref<EventEscFn> newEventEscFn(Ref<MethodRef> handler);
    mutable std::mutex mu_;
    MintEventFn mint_;
    bool started_ = false;
    bool closed_ = false;
};

// A source subscribed to the keys and not started.
Ref<EventEscFn> newEventEscFn(Ref<MethodRef> handler);

} // namespace orvek
