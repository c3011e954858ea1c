// The key latch, the subscriber list and the EventEscFn sources with their language type.
#include "session/key_events.h"

#include "collections/list.h"
#include "kernel/builtin_catalog.h"
#include "kernel/run_loop.h"
#include "session/thread_words.h"
#include "types/builtin_creators.h"
#include "types/member_metadata.h"
#include "types/member_table.h"

#include <algorithm>
#include <vector>

namespace orvek {

namespace {

// Exclusive upper bound of the codes: 12 is taken, 13 is refused.
constexpr uint32_t kKeyCodes = 13;

// A single slot where -1 means empty, so a key that comes before the last one was taken replaces
// it.
std::atomic<int32_t>& latch() {
    static std::atomic<int32_t> code {-1};
    return code;
}

struct Subscribers {
    std::mutex mu;
    std::vector<Ref<EventEscFn>> list;
};

Subscribers& subscribers() {
    // Allocated once and never deleted, so the list and its mutex stay usable while other static
    // objects are being destroyed.
    static auto* s = new Subscribers;
    return *s;
}

// The list holds a reference, so a source stays alive until it is closed or its handler is found
// forgotten, even when nothing else keeps it.
void subscribe(EventEscFn* s) {
    Subscribers& subs = subscribers();
    std::lock_guard lock(subs.mu);
    subs.list.push_back(Ref<EventEscFn>(s));
}

// A source that is no longer in the list is passed over without error.
void unsubscribe(EventEscFn* s) {
    Subscribers& subs = subscribers();
    std::lock_guard lock(subs.mu);
    auto it = std::find_if(
        subs.list.begin(), subs.list.end(), [s](const Ref<EventEscFn>& r) { return r.get() == s; });
    if (it != subs.list.end()) subs.list.erase(it);
}

// Delivery goes over a copy, so a source may unsubscribe while a key is being delivered.
void notifySubscribers(int32_t code, const std::stop_token& st) {
    std::vector<Ref<EventEscFn>> copy;
    {
        Subscribers& subs = subscribers();
        std::lock_guard lock(subs.mu);
        // The lock covers only the copying: deliver may call unsubscribe, which takes this same
        // non-recursive mutex. A source closed after the copy is still called, and its own closed_
        // check turns the key away.
        copy = subs.list;
    }
    for (const Ref<EventEscFn>& s : copy)
        s->deliver(code, st);
}

} // namespace

void latchEscFn(int32_t code, std::stop_token st) {
    // The cast lets one comparison refuse both ends: -1 becomes 4294967295, which is past the
    // bound just as 13 is.
    if (static_cast<uint32_t>(code) >= kKeyCodes) return;
    // Latched before the delivery, which may wait for room, so a poller can take the key
    // meanwhile.
    latch().store(code, std::memory_order_release);
    notifySubscribers(code, st);
}

int32_t takeEscFn() {
    // Reading and emptying are one atomic step, so two takers cannot both get the same key.
    return latch().exchange(-1, std::memory_order_acq_rel);
}

void clearEscFn() {
    latch().store(-1, std::memory_order_release);
}

Type* EventEscFn::orvekType() const {
    return builtinType(BuiltinType::EventEscFn);
}

Ref<EventEscFn> newEventEscFn(Ref<MethodRef> handler) {
    Ref<EventEscFn> s = makeRef<EventEscFn>(std::move(handler));
    // The mint needs the finished object as its receiver, so it is set after construction and
    // before the source can be reached through the list.
    s->mint_ = mintForMethod(Value::of(s), "_onEscFn");
    subscribe(s.get());
    return s;
}

bool EventEscFn::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

void EventEscFn::start() {
    std::lock_guard lock(mu_);
    // Closing is final: a start after it changes nothing.
    if (!closed_) started_ = true;
}

void EventEscFn::stop() {
    std::lock_guard lock(mu_);
    started_ = false;
}

void EventEscFn::close() {
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        closed_ = true;
        started_ = false;
    }
    // Called once mu_ is released, so the list's mutex and a source's are not held together.
    unsubscribe(this);
}

void EventEscFn::deliver(int32_t code, std::stop_token st) {
    bool forgotten = false;
    {
        std::lock_guard lock(mu_);
        if (closed_ || !started_) return;
        if (!handlerAlive(userHandler.get())) {
            closed_ = true;
            started_ = false;
            forgotten = true;
        }
    }
    // From here on mu_ is free: a post that waits for room would otherwise block stop, close and
    // closed for as long.
    if (forgotten) {
        unsubscribe(this);
        return;
    }
    // A default token can never be stopped, so it takes the plain call below.
    if (st.stop_possible()) {
        (void)mint_.post(Value::ofObject(this), {Value::ofInt(code)}, std::move(st));
        return;
    }
    mint_(Value::ofObject(this), {Value::ofInt(code)});
}

namespace {

EventEscFn& escFnOf(const Value& v) {
    auto* s = v.as<EventEscFn>();
    if (!s) raisef("EventEscFn: receiver is %T", v);
    return *s;
}

void escFnNew(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    Ref<MethodRef> handler = popHandler(ds);
    ds.push(Value::of(newEventEscFn(std::move(handler))));
}

enum EscFnOp : int32_t { kEscFnStart, kEscFnStop, kEscFnClose };

void escFnOp(RunFrame& f, const TypeObjPair& recv, int32_t op) {
    EventEscFn& s = escFnOf(recv.obj);
    // Checked before the operation, so a refused caller leaves the source as it was.
    refuseForeignWork(f.task, s.madeMask);
    if (op == kEscFnStart) s.start();
    if (op == kEscFnStop) s.stop();
    if (op == kEscFnClose) s.close();
}

// Events queued before a stop still reach the handler: only closing and forgetting drop them.
void escFnOnEvent(RunFrame& f, const TypeObjPair& recv, int32_t) {
    EventEscFn& s = escFnOf(recv.obj);
    // Popped before the checks, so a dropped event does not stay on the stack.
    Ref<Event> e = popEvent(f, "EventEscFn._onEscFn");
    if (s.closed() || !handlerAlive(s.userHandler.get())) return;
    const auto* params = e->params.as<AnyList>();
    if (!params || params->len() == 0) raise("EventEscFn._onEscFn: missing code param");
    f.rp->dataStack.push(params->atAsAny(0));
    invokeUserHandler(s.userHandler.get(), f);
}

// The latch is the process's, as the loop's pipe is the session's: code restricted beyond its
// session neither empties it nor takes the key meant for the host.
void escFnClear(RunFrame& f, const TypeObjPair&, int32_t) {
    refuseLastingChange(f.task, "EventEscFn.clearEscFn");
    clearEscFn();
}

void escFnTake(RunFrame& f, const TypeObjPair&, int32_t) {
    refuseLastingChange(f.task, "EventEscFn.escFn?");
    const int32_t code = takeEscFn();
    ValueStack& ds = f.rp->dataStack;
    if (code >= 0) ds.push(Value::ofInt(code));
    // The flag ends on top: a latched 5 leaves 5 and true, an empty latch only false. Esc is code
    // 0 and counts as a key.
    ds.push(Value::ofBool(code >= 0));
}

constexpr MemberRow kEscFnMembers[] = {
    classMethodRow("new", escFnNew),
    methodRow("start", escFnOp, kEscFnStart),
    methodRow("stop", escFnOp, kEscFnStop),
    methodRow("close", escFnOp, kEscFnClose),
    methodRow("_onEscFn", escFnOnEvent),
    classMethodRow("clearEscFn", escFnClear),
    classMethodRow("escFn?", escFnTake),
};

} // namespace

Ref<Type> createEventEscFnType(std::string_view name) {
    return withMembers(pointerRecordType<EventEscFn>(name), kEscFnMembers);
}

} // namespace orvek
