// Events, the process-wide event loop and posting.
#include "session/event_loop.h"

#include "collections/list_makers.h"
#include "kernel/builtin_catalog.h"
#include "kernel/run_loop.h"
#include "session/session.h"
#include "types/member_metadata.h"

#include <mutex>

namespace orvek {

namespace {

// Makes events and queues them on the event loop that belongs to the running code: the loop of the
// session whose task runs on the thread, or one loop for the process when there is none. Either
// loop is made at the first request and then reused, so a capacity counts only for the call that
// makes it. A MintEventFn keeps the loop it was given, pairs a source with a handler and posts the
// event to that loop's pipe. Masks of restriction bits travel with loops and handlers, and the
// refuse functions compare them with the running task's.
constexpr int32_t kDefaultLoopCapacity = 128;

// Read without a lock on the fast path, but replaced only under loopMutex.
std::atomic<EventLoop*>& loopSlot() {
    static std::atomic<EventLoop*> slot {nullptr};
    return slot;
}

std::mutex& loopMutex() {
    static std::mutex mu;
    return mu;
}

} // namespace

Type* Event::orvekType() const {
    return builtinType(BuiltinType::Event);
}

Type* EventLoop::orvekType() const {
    return builtinType(BuiltinType::EventLoop);
}

Value paramsToList(const std::vector<Value>& params) {
    Ref<AnyList> list = newAnyListWithCapacity(static_cast<int32_t>(params.size()));
    for (const Value& v : params)
        list->append(v);
    return Value::of(list);
}

void EventLoop::close() {
    bool open = false;
    // Only the call that flips closed_ goes on, so repeated or concurrent closes put a single null
    // item into the pipe.
    if (!closed_.compare_exchange_strong(open, true, std::memory_order_acq_rel)) return;
    // The null item goes past the capacity: a full pipe that nobody empties (a line running
    // while a ticker fills it) must not hold the thread that closes the loop, which may be the
    // screen's on its way out.
    (void)pipe->postPastCapacity(Value());
}

// The pipe's answer is dropped here; MintEventFn::post is the way to learn whether an event was
// queued.
void EventLoop::post(Value item) {
    (void)pipe->post(std::move(item));
}

namespace {

EventLoop& processEventLoop(int32_t capacity) {
    if (EventLoop* loop = loopSlot().load(std::memory_order_acquire)) return *loop;
    if (capacity < 0) raise("Pipe.NewPipe: capacity must be >= 0");
    std::lock_guard lock(loopMutex());
    // Another thread may have stored a loop while this one waited for the lock; without this
    // second look there would be two, and events would split between them.
    if (EventLoop* loop = loopSlot().load(std::memory_order_acquire)) return *loop;
    // Kept for the life of the process.
    auto* loop = new EventLoop(capacity == 0 ? kDefaultLoopCapacity : capacity);
    // Done before the store, since other threads can take references as soon as the slot shows the
    // loop.
    loop->makeImmortal();
    loopSlot().store(loop, std::memory_order_release);
    return *loop;
}

Session* runningSession() noexcept {
    const Task* task = threadRunTask();
    return task ? task->session : nullptr;
}

} // namespace

EventLoop& Session::eventLoop(int32_t capacity) {
    std::lock_guard lock(loopMu_);
    if (loop_) return static_cast<EventLoop&>(*loop_);
    if (capacity < 0) raise("Pipe.NewPipe: capacity must be >= 0");
    // The loop starts with the session's mask as it is now; later changes reach it through
    // setLoopOwnerMask.
    loop_ = makeRef<EventLoop>(capacity == 0 ? kDefaultLoopCapacity : capacity,
        std::optional<uint32_t>(task_->sessionRestrict.load()));
    return static_cast<EventLoop&>(*loop_);
}

void Session::setLoopOwnerMask(uint32_t mask) {
    std::lock_guard lock(loopMu_);
    // With no loop yet there is nothing to update, as eventLoop reads the session's mask when it
    // makes one.
    if (loop_) static_cast<EventLoop&>(*loop_).setOwnerMask(mask);
}

uint32_t EventLoop::ownerMaskFor(const Task* task) const {
    if (!task) return 0;
    // A task with a session owns just that session's loop; a task without one owns a loop not made
    // for a session. The owner gets its current mask, others the mask stored in the loop.
    const bool own = task->session ? task->session->isLoop(*this) : !forSession_;
    return own ? task->sessionRestrict.load() : ownerMask_.load(std::memory_order_relaxed);
}

// Compares identity and, unlike eventLoop, does not make a loop: before the first request the
// answer is false.
bool Session::isLoop(const EventLoop& loop) {
    std::lock_guard lock(loopMu_);
    return loop_.get() == &loop;
}

// Raises if the task has a restriction bit that the work was not made under. With restrict 0b110
// and madeMask 0b010 the bit 0b100 is left over and it raises; with the two swapped nothing is
// left and it passes. No task, or one in system mode, passes as well.
void refuseForeignWork(const Task* task, uint32_t madeMask) {
    if (task && !task->systemMode && (task->restrict.load() & ~madeMask) != 0)
        raise("operation not allowed");
}

void refuseForeignBinding(const std::optional<MintEventFn>& bound) {
    if (bound) refuseForeignWork(threadRunTask(), bound->madeMask());
}

void dropSessionEvents(Session& session) {
    Ref<Object> loop;
    {
        // The lock covers only the copy of the reference, which keeps the loop alive while the
        // pipe is drained without holding loopMu_.
        std::lock_guard lock(session.loopMu_);
        loop = session.loop_;
    }
    if (!loop) return;
    Pipe& pipe = *static_cast<EventLoop&>(*loop).pipe;
    Value v;
    // The length is tested first so that pull is not called on a pipe seen empty.
    while (pipe.len() > 0 && pipe.pull(v) == QueueStatus::Ok) { }
}

EventLoop& ensureEventLoop(int32_t capacity) {
    if (Session* s = runningSession()) return s->eventLoop(capacity);
    return processEventLoop(capacity);
}

EventLoop& getEventLoop() {
    return ensureEventLoop(kDefaultLoopCapacity);
}

void restartEventLoop() {
    // Retired loops stay reachable: sources made before the restart post to the loop they hold.
    static std::vector<EventLoop*> retired;
    // Guards retired as well as the slot. Emptying the slot makes the next processEventLoop build
    // a fresh loop; the loops of sessions are not touched.
    std::lock_guard lock(loopMutex());
    if (EventLoop* old = loopSlot().exchange(nullptr, std::memory_order_acq_rel))
        retired.push_back(old);
    eventLoopRunning().store(false, std::memory_order_release);
}

std::atomic<bool>& eventLoopRunning() {
    static std::atomic<bool> running {false};
    return running;
}

// Once, when the function is made: every event then carries the bits, and the loop's `^` holds
// them for the handler's whole run.
void MintEventFn::holdPosterBits() {
    // Builds a new MethodRef instead of changing the old one, which others may hold. Bits are only
    // added: 0b01 and 0b10 give 0b11.
    handler_
        = makeRef<MethodRef>(handler_->parent, handler_->method, handler_->madeMask | madeMask_);
}

// With method_ set, the handler is bound anew to each event's source; otherwise events share the
// stored handler_.
Value MintEventFn::makeEvent(const Value& source, const std::vector<Value>& params) const {
    Ref<MethodRef> handler = handler_;
    if (method_)
        handler = makeRef<MethodRef>(TypeObjPair {source, sourceType_}, method_, madeMask_);
    return Value::of(makeRef<Event>(source, handler, index_, paramsToList(params)));
}

void MintEventFn::operator()(const Value& source, const std::vector<Value>& params) const {
    if (!loop_) return;
    loop_->post(makeEvent(source, params));
}

bool MintEventFn::post(
    const Value& source, const std::vector<Value>& params, std::stop_token st) const {
    if (!loop_) return false;
    return loop_->pipe->post(makeEvent(source, params), std::move(st)) == QueueStatus::Ok;
}

// The MethodRef serves only to look up the type and the method; its binding to source is dropped,
// because makeEvent binds the source it is given. The loop is fixed here, so a later restart does
// not move it.
MintEventFn mintForMethod(const Value& source, std::string_view method) {
    Ref<MethodRef> bound = newMethodRef(source, method);
    return MintEventFn(Ref<EventLoop>(&getEventLoop()), bound->parent.typ, bound->method, 0);
}

bool handlerAlive(const MethodRef* handler) noexcept {
    return handler && handler->method
        && !handler->method->forgotten.load(std::memory_order_acquire);
}

void invokeUserHandler(const MethodRef* handler, RunFrame& frame) {
    if (!handler) raise("MethodRef.Invoke: nil ref");
    handler->invoke(&frame);
}

// The value is off the stack before its type is checked, so a wrong one is gone when this raises.
// The returned Ref keeps the event alive after v goes.
Ref<Event> popEvent(RunFrame& frame, std::string_view who) {
    Value v = frame.rp->dataStack.pop();
    auto* e = v.as<Event>();
    if (!e) raisef("%s: want *Event, got %T", who, v);
    return Ref<Event>(e);
}

Ref<MethodRef> popHandler(ValueStack& ds) {
    Value v = ds.pop();
    auto* h = v.as<MethodRef>();
    if (!h) raiseTypeMismatch("MethodRef", v);
    return Ref<MethodRef>(h);
}

} // namespace orvek
