// Typed posts: a word or method called with a list of values on the session's worker or on
// its event-loop thread, the C++ way into a session that builds no script text.
#include "kernel/fault_report.h"
#include "kernel/modules.h"
#include "kernel/run_loop.h"
#include "session/event_loop.h"
#include "session/session.h"
#include "types/member_metadata.h"

namespace orvek {

// A call let go unanswered (its event dropped with a closed session's loop, or with a pass of
// the loop that failed before it ran) answers as it goes, so its waiter never waits for an
// answer nobody will give.
struct Session::PostedCall {
    CallTarget target;
    std::vector<Value> args;
    std::shared_ptr<BlockingQueue<RunResult>> done;
    std::atomic<bool> answered {false};

    PostedCall() = default;
    PostedCall(const PostedCall&) = delete;
    PostedCall& operator=(const PostedCall&) = delete;
    ~PostedCall() {
        if (answered.load(std::memory_order_acquire) || !done) return;
        RunResult r;
        try {
            r = resultOfError(makeError("session: the posted call was dropped before it ran"));
        } catch (const std::bad_alloc&) {
            r = outOfMemoryResult();
        }
        done->push(std::move(r));
    }
};

namespace {

// The call on a run's task and provider: the arguments pushed, the target run as a nested run
// (a method inside a run activation of its own, so that a break reaches it), and what it left
// above its arguments taken off again. A failed call leaves the stack no deeper than it was.
RunResult callOn(
    Task* task, RunProvider* rp, const CallTarget& target, const std::vector<Value>& args) {
    RunResult r;
    ValueStack& ds = rp->dataStack;
    const int32_t base = ds.len();
    try {
        for (const Value& v : args)
            ds.push(v);
        if (target.word) {
            r = resultOfError(runExecWord(task, rp, target.word.get()));
        } else {
            RunActivation active(*task);
            RunFrame frame;
            frame.task = task;
            frame.rp = rp;
            frame.forceOp = &task->forceCell();
            target.method->invoke(&frame);
        }
        if (r.status == RunStatus::Ok && ds.len() > base) {
            r.values.resize(static_cast<size_t>(ds.len() - base));
            for (auto it = r.values.rbegin(); it != r.values.rend(); ++it)
                *it = ds.pop();
        }
    } catch (const Fault& f) {
        r = RunResult();
        r.status = RunStatus::Faulted;
        r.fault = captureRunFaultOrOutOfMemory(task, rp, f.message(), rp->lastOp, rp->lastIP);
    } catch (const std::bad_alloc&) {
        // The call, or the taking of what it left, had no memory: it faults as a word does.
        r = RunResult();
        r.status = RunStatus::Faulted;
        r.fault = captureRunFaultOrOutOfMemory(task, rp, "out of memory", rp->lastOp, rp->lastIP);
    }
    while (ds.len() > base)
        (void)ds.pop();
    return r;
}

} // namespace

// The receiver of the method made to answer one call posted to the event loop: the call it
// answers, so that the method itself is a plain handler like every native method.
class Session::PostedCallBox final : public Object {
public:
    explicit PostedCallBox(std::shared_ptr<PostedCall> c)
        : call(std::move(c)) { }
    std::shared_ptr<PostedCall> call;
    std::string hostTypeName() const override { return "PostedCall"; }

    static void answer(RunFrame& frame, const TypeObjPair& receiver, int32_t) {
        auto* box = receiver.obj.as<PostedCallBox>();
        if (!box || !frame.task) raise("Session._posted: nil RunFrame");
        (void)frame.rp->dataStack.pop();
        PostedCall& c = *box->call;
        replyToPost(c, callOn(frame.task, frame.rp, c.target, c.args));
    }
};

Outcome<Ref<Word>> Session::findWord(std::string_view name) const {
    try {
        FoundWord f = findWordInModuleRefList(modules_.get(), name);
        if (!f.found) return errorf("session: no word %q", name);
        refuseRestrictedWord(task_.get(), f.word);
        return Ref<Word>(f.word);
    } catch (const Fault& fault) {
        return fault.asError();
    }
}

Outcome<RunHandle> Session::post(CallTarget target, std::vector<Value> args, PostOnto onto) {
    if (!target.word == !target.method)
        return makeError("session: a post calls one word or one method");
    if (isClosed()) return errSessionClosed();
    auto call = std::make_shared<PostedCall>();
    call->target = std::move(target);
    call->args = std::move(args);
    call->done = std::make_shared<BlockingQueue<RunResult>>(1);
    if (onto == PostOnto::EventLoop) return postToEventLoop(std::move(call));
    return postToWorker(std::move(call));
}

Outcome<RunHandle> Session::postToWorker(std::shared_ptr<PostedCall> call) {
    if (Error e = ensureWorkerThread()) return e;
    RunHandle handle(call->done);
    BatchReq req {{}, 0, 0, std::move(call), Ref<Session>(this)};
    // The worker posting to itself would wait for the slot its own request holds.
    const bool fromWorker = workerId_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    const QueueStatus s = fromWorker ? workerReq_->pushPastCapacity(std::move(req))
                                     : workerReq_->push(std::move(req));
    if (s != QueueStatus::Ok) return errSessionClosed();
    return handle;
}

// The call travels as an event into the session's own loop, whose handler is a method made for
// it alone: the event-loop word invokes it with the event on the data stack, on the loop's run.
Outcome<RunHandle> Session::postToEventLoop(std::shared_ptr<PostedCall> call) {
    RunHandle handle(call->done);
    auto method = makeRef<MethodMetadata>();
    method->name = "_posted";
    method->call = &PostedCallBox::answer;
    const Value self = Value::ofObject(this);
    const Value box = Value::of(makeRef<PostedCallBox>(call));
    auto handler = makeRef<MethodRef>(TypeObjPair {box, orvekType()}, std::move(method));
    try {
        eventLoop(0).post(Value::of(makeRef<Event>(self, handler, 0, paramsToList(call->args))));
    } catch (const Fault& f) {
        return f.asError();
    }
    return handle;
}

RunResult Session::runPostedCall(PostedCall& call) {
    if (isClosed()) return resultOfError(errSessionClosed());
    countRun();
    std::unique_ptr<RunProvider> own;
    RunProvider* rp = rp_.get();
    if (!rp) {
        own = newStandardRunProvider();
        rp = own.get();
    }
    return callOn(task_.get(), rp, call.target, call.args);
}

void Session::replyToPost(PostedCall& call, RunResult r) {
    call.answered.store(true, std::memory_order_release);
    call.done->push(std::move(r));
}

} // namespace orvek
