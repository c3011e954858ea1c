// The language types Event, EventLoop, EventTimer, EventTicker and EventAgain.
#include "session/event_sources.h"
#include "session/thread_words.h"
#include "text/date_time.h"
#include "text/interval.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <type_traits>

namespace orvek {

namespace {

// Binds the language members of events, the loop and the three clock sources to host functions.
// Each row names a function and may carry a small number, so that one function serves several
// members by switching on it. Operands come off the run's data stack, and the functions that close
// the loop or drive a source check the task's mask first. A firing comes back here too: the loop
// invokes _onFire, which calls the user's handler if the source is still open. The create
// functions at the end attach each table to its type.
template <class T> T& receiverOf(const Value& v, std::string_view who) {
    auto* r = v.as<T>();
    if (!r) raisef("%s: receiver is %T", who, v);
    return *r;
}

// Passed as the last argument of the rows below and handed back to eventPart as its part.
enum EventPart : int32_t { kSource, kHandler, kIndex, kParams };

Value eventPart(const Value& recv, int32_t part) {
    const Event& e = receiverOf<Event>(recv, "Event");
    switch (part) {
    case kSource:
        return e.source;
    case kHandler:
        // An event posted without a handler reads as a default Value, not as one built from an
        // empty reference.
        return e.handler ? Value::of(e.handler) : Value();
    case kIndex:
        return Value::ofInt(e.index);
    default:
        return e.params;
    }
}

constexpr MemberRow kEventMembers[] = {
    propertyRow("source", "Any", eventPart, nullptr, kSource),
    propertyRow("handler", "MethodRef", eventPart, nullptr, kHandler),
    propertyRow("index", "Int", eventPart, nullptr, kIndex),
    propertyRow("params", "List", eventPart, nullptr, kParams),
};

// The pipe is the loop itself: a null sent into it ends the loop, a take steals an event. Code
// restricted beyond its session neither closes the loop nor gets its pipe, nor makes the loop
// with a capacity of its choosing, nor sets the running flag; nor does code of another session
// whose mask holds a bit the loop's own session lacks.
Value loopPipe(const Value& recv, int32_t) {
    // The first check needs only the task. The second needs the loop as well, since the mask it
    // compares with is the loop owner's as this task sees it.
    const Task* task = threadRunTask();
    refuseLastingChange(task, "EventLoop.pipe");
    const EventLoop& loop = receiverOf<EventLoop>(recv, "EventLoop");
    refuseForeignWork(task, loop.ownerMaskFor(task));
    return Value::of(loop.pipe);
}

Value loopClosed(const Value& recv, int32_t) {
    return Value::ofBool(receiverOf<EventLoop>(recv, "EventLoop").closed());
}

// Reading this can itself make the session's loop, with 128 slots; a capacity given to
// ensureInstance afterwards no longer counts.
Value loopInst(const Value&, int32_t) {
    return Value::ofObject(&getEventLoop());
}

// Reads for both the running and the _running rows; the acquire pairs with the release in
// loopSetRunning.
Value loopRunning(const Value&, int32_t) {
    return Value::ofBool(eventLoopRunning().load(std::memory_order_acquire));
}

void loopSetRunning(const Value&, const Value& v, int32_t) {
    refuseLastingChange(threadRunTask(), "EventLoop._running");
    // The row declares the property as Any, so the type has to be checked here before asBool.
    if (!v.isBool()) raiseTypeMismatch("bool", v);
    eventLoopRunning().store(v.asBool(), std::memory_order_release);
}

void loopClose(RunFrame& f, const TypeObjPair& recv, int32_t) {
    refuseLastingChange(f.task, "EventLoop.close");
    EventLoop& loop = receiverOf<EventLoop>(recv.obj, "EventLoop");
    // Must precede close, which takes effect once and cannot be undone.
    refuseForeignWork(f.task, loop.ownerMaskFor(f.task));
    loop.close();
}

void loopMintEvent(RunFrame& f, const TypeObjPair& recv, int32_t) {
    EventLoop& loop = receiverOf<EventLoop>(recv.obj, "EventLoop");
    ValueStack& ds = f.rp->dataStack;
    // Operands come off in reverse: the index is on top and the handler beneath it.
    const int32_t index = popInt(ds);
    Ref<MethodRef> handler = popHandler(ds);
    // The posting function lives for this one call, made now so that it takes the mask of the
    // calling task. The event's source is a default Value because no source object stands behind
    // it. Off the loop's own thread the call waits while the pipe is full.
    MintEventFn(Ref<EventLoop>(&loop), std::move(handler), index)(Value());
}

void loopEnsureInstance(RunFrame& f, const TypeObjPair&, int32_t) {
    refuseLastingChange(f.task, "EventLoop.ensureInstance");
    (void)ensureEventLoop(popInt(f.rp->dataStack));
}

constexpr MemberRow kEventLoopMembers[] = {
    propertyRow("pipe", "Pipe", loopPipe),
    propertyRow("closed", "Bool", loopClosed),
    classPropertyRow("inst", "EventLoop", loopInst),
    classPropertyRow("running", "Bool", loopRunning),
    classPropertyRow("_running", "Any", loopRunning, loopSetRunning),
    methodRow("close", loopClose),
    methodRow("mintEvent", loopMintEvent),
    classMethodRow("ensureInstance", loopEnsureInstance),
};

// The source records the mask of the task running this constructor, and sourceOp later compares
// callers with that mask.
template <class S> void sourceNew(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    Ref<MethodRef> handler = popHandler(ds);
    ds.push(Value::of(newClockEventSource<S>(std::move(handler))));
}

// Used in the fault text when the receiver has the wrong type; a type that is neither timer nor
// ticker gets the last name.
template <class S>
constexpr std::string_view kSourceName = std::is_same_v<S, EventTimer> ? "EventTimer"
    : std::is_same_v<S, EventTicker>                                   ? "EventTicker"
                                                                       : "EventAgain";

enum SourceOp : int32_t {
    kSourceStop,
    kSourceClose,
    kSourceAgain,
    kSourceAfter,
    kSourceAt,
    kSourceEvery
};

// Arming, firing, stopping and closing a source is for code holding no bit its maker lacked.
template <class S> void sourceOp(RunFrame& f, const TypeObjPair& recv, int32_t op) {
    S& s = receiverOf<S>(recv.obj, kSourceName<S>);
    // Comes before any operand is popped, so a refused call has neither consumed its argument nor
    // touched the clock.
    refuseForeignWork(f.task, s.madeMask);
    ValueStack& ds = f.rp->dataStack;
    switch (op) {
    case kSourceStop:
        s.stop();
        break;
    case kSourceClose:
        s.close();
        break;
    case kSourceAgain:
        // Called without a token, so the posting waits for room with nothing to end the wait,
        // except on the loop's own thread. A closed source posts nothing.
        s.fire();
        break;
    case kSourceEvery:
        // The test must be made at compile time: this template is instantiated for all three
        // kinds, and only the ticker has eventEvery. The same holds for the timer's calls below.
        if constexpr (std::is_same_v<S, EventTicker>) s.eventEvery(popIntervalNanos(ds));
        break;
    case kSourceAfter:
        if constexpr (std::is_same_v<S, EventTimer>) s.eventAfter(popIntervalNanos(ds));
        break;
    default:
        if constexpr (std::is_same_v<S, EventTimer>) {
            Value v = ds.pop();
            const auto* when = v.as<DateTime>();
            if (!when) raiseTypeMismatch("DateTime", v);
            // Turns a moment into the time left. A moment two seconds ahead gives about 2000000000
            // and arms the clock; one already past gives a negative number, and eventAt fires at
            // once.
            s.eventAt(subDateTimes(when->data, dateTimeNow()));
        }
    }
}

// Invoked by the event loop with the event on the data stack.
void sourceOnFire(RunFrame& f, const TypeObjPair& recv, int32_t) {
    // Asks for the shared base class, so this one function serves the tables of all three kinds.
    auto& s = receiverOf<ClockEventSource>(recv.obj, "_onFire");
    (void)popEvent(f, "_onFire");
    // Asked again although fire asked before posting: the source may have been closed, or its
    // handler forgotten, while the event waited in the pipe.
    if (s.closed() || !handlerAlive(s.userHandler.get())) return;
    invokeUserHandler(s.userHandler.get(), f);
}

constexpr MemberRow kTimerMembers[] = {
    classMethodRow("new", sourceNew<EventTimer>),
    methodRow("eventAfter", sourceOp<EventTimer>, kSourceAfter),
    methodRow("eventAt", sourceOp<EventTimer>, kSourceAt),
    methodRow("stop", sourceOp<EventTimer>, kSourceStop),
    methodRow("close", sourceOp<EventTimer>, kSourceClose),
    methodRow("_onFire", sourceOnFire),
};

constexpr MemberRow kTickerMembers[] = {
    classMethodRow("new", sourceNew<EventTicker>),
    methodRow("eventEvery", sourceOp<EventTicker>, kSourceEvery),
    methodRow("stop", sourceOp<EventTicker>, kSourceStop),
    methodRow("close", sourceOp<EventTicker>, kSourceClose),
    methodRow("_onFire", sourceOnFire),
};

// Has no stop row: again posts directly and never arms a clock, so there is no pending firing to
// cancel.
constexpr MemberRow kAgainMembers[] = {
    classMethodRow("new", sourceNew<EventAgain>),
    methodRow("again", sourceOp<EventAgain>, kSourceAgain),
    methodRow("close", sourceOp<EventAgain>, kSourceClose),
    methodRow("_onFire", sourceOnFire),
};

} // namespace

Ref<Type> createEventType(std::string_view name) {
    return withMembers(pointerRecordType<Event>(name), kEventMembers);
}
Ref<Type> createEventLoopType(std::string_view name) {
    return withMembers(pointerRecordType<EventLoop>(name), kEventLoopMembers);
}
Ref<Type> createEventTimerType(std::string_view name) {
    return withMembers(pointerRecordType<EventTimer>(name), kTimerMembers);
}
Ref<Type> createEventTickerType(std::string_view name) {
    return withMembers(pointerRecordType<EventTicker>(name), kTickerMembers);
}
Ref<Type> createEventAgainType(std::string_view name) {
    return withMembers(pointerRecordType<EventAgain>(name), kAgainMembers);
}

} // namespace orvek
