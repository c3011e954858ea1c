// EventSysExec, which runs a program in the background and posts one event when it ends, and
// the Stopwatch, with their language types.
#include "collections/list.h"
#include "kernel/builtin_catalog.h"
#include "kernel/run_loop.h"
#include "kernel/security.h"
#include "kernel/service_threads.h"
#include "kernel/thread_sharing.h"
#include "session/event_loop.h"
#include "session/event_sources.h"
#include "session/thread_words.h"
#include "text/child_process.h"
#include "text/date_time.h"
#include "text/interval.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek {

namespace {

// Runs a child program on a service thread and turns its end into one event, and measures elapsed
// time with a guarded stopwatch. execNew pops the operands and calls start; the thread hands the
// result to complete, which posts three parameters; the loop then invokes execOnComplete, which
// pushes them for the user's handler. A close can arrive while the program runs or while its event
// waits, so the closed flag is kept under a mutex and tested both before posting and before
// invoking.
class EventSysExec final : public HandlerEventSource {
public:
    using HandlerEventSource::HandlerEventSource;

    // Starts the program on a thread of its own; the thread keeps the source until it posts.
    // A stop of the service threads kills the program, and its completion posts nothing. A run
    // that finds no memory completes with that error, and a completion that finds none to post
    // is posted late: the handler waits for it either way.
    void start(std::string program, std::vector<std::string> args, int32_t timeoutS) {
        // Both fields are set before the thread exists, so complete can read mint_ without taking
        // the lock.
        mint_ = mintForMethod(Value::ofObject(this), "_onComplete");
        ctx_ = sysExecContext(timeoutS);
        Outcome<ServiceThread> t = spawnServiceThread("EventSysExec",
            [self = Ref<EventSysExec>(this), ctx = ctx_, program = std::move(program),
                args = std::move(args)](std::stop_token st) {
                // Cancels at once if the stop was requested before this line. It refers to the
                // closure's own ctx, which outlives it.
                const std::stop_callback kill(st, [&ctx] { ctx->cancel(); });
                ChildResult r;
                try {
                    r = runSysExecCombined(*ctx, program, args);
                } catch (const std::bad_alloc&) {
                    // The code 0 here does not read as success, because complete looks at the
                    // error first.
                    r = ChildResult {{}, 0, errOutOfMemory()};
                }
                (void)retryOutOfMemory(st, [&] { self->complete(r, st); });
            });
        // Leaves execNew before it pushes the source, so the caller gets the fault and no
        // half-started object.
        if (!t) raisef("EventSysExec.new: %w", t.error());
    }
    // Once: a program still running is killed, and its completion posts nothing.
    void close() {
        // The context is copied out under the lock and cancelled after it is released, so cancel
        // never runs with mu_ held.
        std::shared_ptr<ExecContext> ctx;
        {
            std::lock_guard lock(mu_);
            if (closed_) return;
            closed_ = true;
            ctx = ctx_;
        }
        if (ctx) ctx->cancel();
    }
    bool closed() const {
        std::lock_guard lock(mu_);
        return closed_;
    }

    std::string hostTypeName() const override { return "EventSysExec"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override { return builtinType(BuiltinType::EventSysExec); }

private:
    void complete(const ChildResult& r, std::stop_token st) {
        {
            // The lock covers only the decision and is released before posting. A post may wait
            // for room, and the loop's thread takes this same lock through closed() in
            // execOnComplete; holding it during the wait could keep that thread from ever making
            // room.
            std::lock_guard lock(mu_);
            if (closed_ || st.stop_requested()) return;
            if (!handlerAlive(userHandler.get())) {
                // Sets the flag directly because close would lock mu_ a second time on this
                // thread.
                closed_ = true;
                return;
            }
        }
        Value out = Value::ofStr(r.output);
        // The third parameter tells the handler how to read the second. A result without error and
        // with code 3 posts the output, 3 and true; a failed run posts the output, the error's
        // text and false. True therefore does not mean that the code was zero.
        if (r.error) {
            (void)mint_.post(Value::ofObject(this),
                {out, Value::ofStr(r.error->text()), Value::ofBool(false)}, std::move(st));
        } else {
            (void)mint_.post(Value::ofObject(this),
                {out, Value::ofInt(r.code), Value::ofBool(true)}, std::move(st));
        }
    }

    // Guards closed_; mutable so that the const closed() can lock it.
    mutable std::mutex mu_;
    MintEventFn mint_;
    std::shared_ptr<ExecContext> ctx_;
    bool closed_ = false;
};

EventSysExec& execOf(const Value& v) {
    auto* s = v.as<EventSysExec>();
    if (!s) raisef("EventSysExec: receiver is %T", v);
    return *s;
}

// Copies the strings out, so the thread that runs the program works on its own arguments and not
// on a list that language code can still reach.
std::vector<std::string> popStringList(ValueStack& ds) {
    Value v = ds.pop();
    const auto* list = v.as<StringList>();
    if (!list) raiseTypeMismatch("StringList", v);
    std::vector<std::string> out;
    for (int32_t i = 0; i < list->len(); i++)
        out.emplace_back(list->atAsAny(i).asStr());
    return out;
}

void execNew(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    // The operands come off in reverse: language code pushes the program, the arguments, the
    // time-out and then the handler.
    Ref<MethodRef> handler = popHandler(ds);
    const int32_t timeoutS = popInt(ds);
    std::vector<std::string> args = popStringList(ds);
    std::string program = popString(ds);
    Ref<EventSysExec> s = makeRef<EventSysExec>(std::move(handler));
    s->start(std::move(program), std::move(args), timeoutS);
    ds.push(Value::of(s));
}

void execClose(RunFrame& f, const TypeObjPair& recv, int32_t) {
    EventSysExec& s = execOf(recv.obj);
    refuseForeignWork(f.task, s.madeMask);
    s.close();
}

void execOnComplete(RunFrame& f, const TypeObjPair& recv, int32_t) {
    EventSysExec& s = execOf(recv.obj);
    Ref<Event> e = popEvent(f, "EventSysExec._onComplete");
    // Tested after popEvent, so the event has left the stack even when the completion is ignored.
    if (s.closed() || !handlerAlive(s.userHandler.get())) return;
    const auto* params = e->params.as<AnyList>();
    if (!params || params->len() != 3) raise("EventSysExec._onComplete: expected 3 params");
    // Pushed in list order, which leaves the success flag on top for the handler.
    for (int32_t i = 0; i < 3; i++)
        f.rp->dataStack.push(params->atAsAny(i));
    invokeUserHandler(s.userHandler.get(), f);
}

// Only new carries the SysExec bits; close relies on the comparison with the maker's mask instead.
constexpr MemberRow kExecMembers[] = {
    classMethodRow("new", execNew, 0, srBits(SR::SysExec)),
    methodRow("close", execClose),
    methodRow("_onComplete", execOnComplete),
};

// Meant for one thread; two pips that use one at once must still not race on its fields, so
// each operation holds the watch's guard (kernel/thread_sharing.h) once threads may share it.
class Stopwatch final : public Object {
public:
    // Starting a running watch begins again from zero and drops the time so far.
    void start() {
        ShareGuard g(mu_);
        elapsed_ = 0;
        start_ = monotonicNanos();
        running_ = true;
    }
    void stop() {
        ShareGuard g(mu_);
        // A second stop keeps the first reading; without this test it would count the time since
        // the watch stopped.
        if (!running_) return;
        elapsed_ = monotonicNanos() - start_;
        running_ = false;
    }
    int64_t elapsed() const {
        ShareGuard g(mu_);
        // Reading does not stop the watch. Started at 100 and read at 180 it gives 80; stopped at
        // 350 it gives 250 from then on.
        return running_ ? monotonicNanos() - start_ : elapsed_;
    }

    std::string hostTypeName() const override { return "Stopwatch"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override { return builtinType(BuiltinType::Stopwatch); }

private:
    mutable SpinLock mu_;
    int64_t start_ = 0;
    int64_t elapsed_ = 0;
    bool running_ = false;
};

Stopwatch& watchOf(const Value& v) {
    auto* s = v.as<Stopwatch>();
    if (!s) raisef("Stopwatch: receiver is %T", v);
    return *s;
}

void watchNew(RunFrame& f, const TypeObjPair&, int32_t) {
    f.rp->dataStack.push(Value::of(makeRef<Stopwatch>()));
}

// The last argument comes from the row: 1 starts the watch and 0 stops it.
void watchOp(RunFrame&, const TypeObjPair& recv, int32_t start) {
    Stopwatch& w = watchOf(recv.obj);
    if (start) {
        w.start();
    } else {
        w.stop();
    }
}

Value watchElapsed(const Value& recv, int32_t) {
    return newIntervalValue(watchOf(recv).elapsed());
}

constexpr MemberRow kStopwatchMembers[] = {
    classMethodRow("new", watchNew),
    methodRow("start", watchOp, 1),
    methodRow("stop", watchOp, 0),
    propertyRow("elapsed", "Interval", watchElapsed),
};

} // namespace

Ref<Type> createEventSysExecType(std::string_view name) {
    return withMembers(pointerRecordType<EventSysExec>(name), kExecMembers);
}

Ref<Type> createStopwatchType(std::string_view name) {
    return withMembers(pointerRecordType<Stopwatch>(name), kStopwatchMembers);
}

} // namespace orvek
