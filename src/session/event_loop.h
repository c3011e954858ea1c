// Events and the event loop: everything that happens outside the running language code (a
// timer, a key, a child program ending) is posted as an Event into the EventLoop pipe of the
// session whose code made the source, and the language's event-loop word hands each to its
// handler in turn, under the mask that the source was made under.
#pragma once

#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "session/pipe.h"
#include "types/value_ref.h"

#include <atomic>
#include <initializer_list>
#include <optional>
#include <vector>

namespace orvek {

class Session;

// An event's handler runs under at least the mask of the task that posted the event, or made
// the source that posts it (see MintEventFn): work that restricted code schedules runs under
// its bits whoever serves the loop.
class Event final : public Object {
public:
    Event(Value src, Ref<MethodRef> h, int32_t idx, Value ps)
        : source(std::move(src))
        , handler(std::move(h))
        , index(idx)
        , params(std::move(ps)) { }
    const Value source;
    const Ref<MethodRef> handler;
    const int32_t index;
    // A List of the parameters in order; every event has a list of its own.
    const Value params;

    std::string hostTypeName() const override { return "Event"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

// A new list holding the parameters in order; an empty one of its own when there are none.
Value paramsToList(const std::vector<Value>& params);

class EventLoop final : public Object {
public:
    // The pipe stays open: the threads of event sources post into it and can take no fault.
    // A session's loop starts with the session's mask; the process's loop has none.
    explicit EventLoop(int32_t capacity, std::optional<uint32_t> sessionMask = std::nullopt)
        : pipe(newPipe(capacity))
        , forSession_(sessionMask.has_value())
        , ownerMask_(sessionMask.value_or(0)) {
        pipe->keepOpen();
    }
    const Ref<Pipe> pipe;

    // The mask the loop's owner runs under, as the task sees it: the loop is closed, and its
    // pipe taken, only by code whose mask holds no bit beyond it. To a task of the loop's own
    // session (the process's loop: a task outside sessions) it is the task's session mask; to
    // another session's, the mask of the loop's session, which that session keeps up to date.
    uint32_t ownerMaskFor(const Task* task) const;
    void setOwnerMask(uint32_t mask) noexcept { ownerMask_.store(mask, std::memory_order_relaxed); }

    bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }
    // Once: posts the null item that ends the event-loop word, never waiting for room. The
    // pipe stays open.
    void close();
    // Sends one item, waiting for room, except on the loop's own thread, which never waits.
    // Never faults: event sources post from threads of their own.
    void post(Value item);

    std::string hostTypeName() const override { return "EventLoop"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    std::atomic<bool> closed_ {false};
    const bool forSession_;
    std::atomic<uint32_t> ownerMask_;
};

// Faults "operation not allowed" when the task (outside system mode) runs under a bit that the
// maker of a loop or source lacked: such code does not arm, fire, stop or close work that
// wider code set up, which would then run under the wider mask or not at all. The task may be
// another session's, or a restricted request or handler on the maker's own session.
void refuseForeignWork(const Task* task, uint32_t madeMask);

// The loop of the session whose run is innermost on this thread, made with 128 slots on first
// use, exactly once; outside any session's run, the process's own loop. A session serves its
// own events only, so one session never takes (or runs) another's.
EventLoop& getEventLoop();
// Makes that loop with the capacity when none exists yet (0 means 128); gives the loop.
EventLoop& ensureEventLoop(int32_t capacity);
// Drops the events waiting in a closed session's loop: they hold sources and handlers that
// may hold the session.
void dropSessionEvents(Session& session);
// Starts the process's own loop afresh, for a host that runs one program after another in one
// process outside sessions: the next use makes a new loop, so a program that closed the loop
// does not leave it closed for the next. The old loop lives on for the sources that still post
// to it. Each session has a loop of its own, made with the session.
void restartEventLoop();
// The flag that language code keeps through EventLoop._running.
std::atomic<bool>& eventLoopRunning();

// Posts events bound to a handler and an index into the event loop's pipe.
class MintEventFn {
public:
    MintEventFn() = default;
    // The events run the handler under at least the mask of the task that makes this function
    // now (the one posting with mintEvent, binding a device's handler): a handler that wider
    // code made runs no wider than the code that scheduled it.
    MintEventFn(Ref<EventLoop> loop, Ref<MethodRef> handler, int32_t index)
        : loop_(std::move(loop))
        , handler_(std::move(handler))
        , index_(index)
        , madeMask_(makerMask()) {
        if (handler_ && (madeMask_ & ~handler_->madeMask) != 0) holdPosterBits();
    }
    // Bound to a method of the source itself, found now: each event's handler is the method
    // bound to the source it is posted with, so the source holds no reference to itself. The
    // handler is made under the mask of the task that makes the source now.
    MintEventFn(Ref<EventLoop> loop, Type* sourceType, Ref<MethodMetadata> method, int32_t index)
        : loop_(std::move(loop))
        , sourceType_(sourceType)
        , method_(std::move(method))
        , index_(index)
        , madeMask_(makerMask()) { }
    void operator()(const Value& source, const std::vector<Value>& params = {}) const;
    // The form for threads that must not wait for ever (the readiness thread, a service
    // thread): waits for room until the token is stopped; true once posted, false when the
    // token ended the wait. Never faults.
    bool post(const Value& source, const std::vector<Value>& params, std::stop_token st) const;
    // The mask of the task that made this function: a device keeps it with the binding.
    uint32_t madeMask() const noexcept { return madeMask_; }

private:
    // Makes the handler's reference anew, holding the poster's bits as well as its maker's.
    void holdPosterBits();
    Value makeEvent(const Value& source, const std::vector<Value>& params) const;
    Ref<EventLoop> loop_;
    Ref<MethodRef> handler_;
    Type* sourceType_ = nullptr;
    Ref<MethodMetadata> method_;
    int32_t index_ = 0;
    uint32_t madeMask_ = 0;
};

// As refuseForeignWork, for a device's handler binding and the task running on this thread: code
// holding a bit that the binder lacked neither binds anew, nor fires, nor arms it, since the
// binder's handler would run for it under the binder's mask, or the binder's work not at all.
// Nothing bound refuses nothing; code's own bindings stay its to use.
void refuseForeignBinding(const std::optional<MintEventFn>& bound);

// A posting function of the process's loop for a source's own internal method.
MintEventFn mintForMethod(const Value& source, std::string_view method);

// Whether a user's handler can still run: it has a method that no roll-back has forgotten.
bool handlerAlive(const MethodRef* handler) noexcept;
// Invokes the user's handler on the calling run's frame; "MethodRef.Invoke: nil ref" when it
// has no receiver.
void invokeUserHandler(const MethodRef* handler, RunFrame& frame);
// Pops the Event the loop hands an internal method; anything else faults.
Ref<Event> popEvent(RunFrame& frame, std::string_view who);
// Pops a MethodRef for a source's constructor.
Ref<MethodRef> popHandler(ValueStack& ds);

} // namespace orvek
