// Child tasks: `(spawnPip)`, the language type Pip and its parameters object, and the writers
// that the parent and its pips share.
#include "kernel/fault_report.h"
#include "kernel/process_exit.h"
#include "kernel/run_provider.h"
#include "kernel/service_threads.h"
#include "kernel/task_tree.h"
#include "kernel/text_io.h"
#include "session/resting_output.h"
#include "session/session.h"
#include "session/thread_words.h"
#include "types/builtin_creators.h"
#include "types/dynamic_object.h"
#include "types/member_table.h"

#include <array>

namespace orvek {

namespace {

// One lock per written stream, whichever wrapper reaches it: locks are picked by the stream's
// address, so every wrapper of one stream takes the same lock.
std::mutex& streamLockFor(const void* stream) {
    static auto* locks = new std::array<std::mutex, 64>;
    const auto h = reinterpret_cast<uintptr_t>(stream) >> 4;
    return (*locks)[h % locks->size()];
}

// A writer that several threads may write through at once: every write of the wrapped stream
// happens under the stream's lock, so texts never interleave within one write. A session's
// resting output is seen through to the stream it points at when the write is made, so that
// its output and error pointed at one stream share that stream's lock.
class LockedTextWrite final : public Object, public TextWrite, public Flushable, public Closeable {
public:
    explicit LockedTextWrite(Ref<Object> inner)
        : inner_(std::move(inner))
        , resting_(dynamic_cast<RestingOutput*>(inner_.get())) { }
    void writeLine(std::string_view s) override {
        withStream([s](Object& o) { o.asTextWrite()->writeLine(s); });
    }
    void writeRune(int32_t r) override {
        withStream([r](Object& o) { o.asTextWrite()->writeRune(r); });
    }
    void writeString(std::string_view s) override {
        withStream([s](Object& o) { o.asTextWrite()->writeString(s); });
    }
    void flush() override {
        withStream([](Object& o) {
            if (auto* f = capabilityOf<Flushable>(&o)) f->flush();
        });
    }
    void close() override {
        withStream([](Object& o) {
            if (auto* c = capabilityOf<Closeable>(&o)) c->close();
        });
    }
    TextWrite* asTextWrite() override { return this; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override { return builtinType(BuiltinType::TextWrite); }
    std::string hostTypeName() const override { return inner_->hostTypeName(); }

private:
    template <class F> void withStream(F&& f) {
        const Ref<Object> stream = resting_ ? resting_->stream() : inner_;
        std::lock_guard lock(streamLockFor(stream.get()));
        f(*stream);
    }

    const Ref<Object> inner_;
    RestingOutput* const resting_;
};

Value lockedWriter(const Value& w) {
    if (w.as<LockedTextWrite>()) return w;
    return Value::of(makeRef<LockedTextWrite>(Ref<Object>(w.asObject())));
}

Value paramWriter(AtomicDynamicObject& params, std::string_view field) {
    Value w = params.get(field);
    Object* o = w.asObject();
    if (!o || !o->asTextWrite())
        raisef("spawnPip: PipParams.%s must be TextWrite, got %T", field, w);
    return lockedWriter(w);
}

std::string pipNameBase(AtomicDynamicObject& params, const Word* word) {
    Value name;
    if (params.tryGet("_name", name) && name.isStr() && !name.asStr().empty())
        return std::string(name.asStr());
    if (word && !word->name().empty()) return word->name();
    return "pip";
}

// The fault of a pip's run that an exception left, or, when even that takes more memory than
// there is, the fault "out of memory".
Error faultOfEscape(Task* child, RunProvider* rp) noexcept {
    try {
        throw;
    } catch (const Fault& f) {
        try {
            return f.asError();
        } catch (...) { }
    } catch (const std::bad_alloc&) {
    } catch (const std::exception& e) {
        try {
            return captureRunFault(child, rp, e.what(), rp->lastOp, rp->lastIP);
        } catch (...) { }
    } catch (...) { }
    return captureRunFaultOrOutOfMemory(child, rp, "out of memory", rp->lastOp, rp->lastIP);
}

// The pip's run: the word as a nested run (whose fault the run loop has already escalated). An
// exception that leaves the run or its recovery, a refused allocation above all, is the pip's
// fault like any other: the tree hears of it, so whoever waits on the pip is told.
void runPipWord(Task* child, RunProvider* rp, Word* word, std::stop_token st) noexcept {
    // A stop of the service threads ends the pip's run for good, waits included.
    const std::stop_callback stop(st, [child] { child->stopForGood(); });
    try {
        (void)runExecWord(child, rp, word);
    } catch (...) {
        escalateFaultUp(child, faultOfEscape(child, rp), rp);
    }
}

// The pip's thread: the run, then the pip ends and leaves the tree once its own pips are gone,
// however the run ended. The thread holds its tree's root and session until it has left the
// tree: a session closed and dropped meanwhile keeps its task, module and context for the
// pip's word, `sess` and the removal from the tree, and is freed by the last pip thread to let
// go, after everything else that thread holds.
void runPip(Ref<Session> session, Ref<Task> root, Ref<Task> child, std::shared_ptr<RunProvider> rp,
    Ref<Word> word, std::stop_token st) {
    runPipWord(child.get(), rp.get(), word.get(), st);
    // What the word left on the stacks and in the pip's own record goes in a last run of the
    // pip, so that rows of a query left unread there are read to their end as in any run: a
    // fault of the tree stops it, and the end of the program waits for it rather than stop it
    // (see PassedWork).
    try {
        const RunActivation last(*child);
        rp->clearStacks();
        child->pls = Value();
    } catch (...) {
        escalateFaultUp(child.get(), faultOfEscape(child.get(), rp.get()), rp.get());
    }
    // What the pip still held of others (a transaction's connection) goes back now, not when
    // the last holder of its task lets go. A failure kept for the pip's next statement (that
    // reading's among them) is the pip's fault, told as its word's would be; once the service
    // threads are stopped (the end of the program, which cuts that reading short) no run is
    // left to hear of it, and the end of the program tells it.
    if (const Error owed = child->end()) {
        if (st.stop_requested()) {
            passedWorkFailed(owed->text());
        } else {
            escalateFaultUp(child.get(),
                captureRunFaultOrOutOfMemory(child.get(), rp.get(), owed->text(), 0, 0), rp.get());
        }
    }
    rp.reset();
    notePipRunFinished(child.get());
    word = nullptr;
    child = nullptr;
    root = nullptr;
    session = nullptr;
}

} // namespace

Ref<Pip> spawnPip(Task* parent, uint32_t xt, AtomicDynamicObject* params) {
    if (!parent) raise("spawnPip: nil parent");
    if (!params) raise("spawnPip: nil PipParams AtomicDynamicObject");
    Value out = paramWriter(*params, "_stdout");
    Value err = paramWriter(*params, "_stderr");
    Ref<Word> word(wordFromXT(parent, xt));
    // The pip runs under the mask its parent has now, as a task of its own: a word that mask
    // refuses is refused here, in the run that starts it, and no pip is made whose refusal
    // would reach whichever run of the tree is active when it lands, or none.
    if (wordRefused(*word, parent->restrict.load(), false)) raise("operation not allowed");
    Ref<Pip> pip = createSubTask(parent);
    Ref<Task> child = pip->task;
    child->name = pipNameBase(*params, word.get()) + "#" + std::to_string(pip->id);
    auto rp = std::make_unique<RunProvider>(kDataStackLimit, kReturnStackLimit, kAuxStackLimit);
    rp->setStdout(Ref<Object>(out.asObject()));
    rp->setStderr(Ref<Object>(err.asObject()));
    rp->dataStack.push(Value::ofObject(params));
    // The thread's function owns what the pip's run needs; a thread that cannot start takes
    // the pip out of the tree again, and the context's lock with it.
    Outcome<ServiceThread> t = spawnServiceThread(child->name,
        [session = Ref<Session>(child->session), root = Ref<Task>(rootTaskOf(parent)), child,
            rp = std::shared_ptr<RunProvider>(std::move(rp)),
            word = std::move(word)](std::stop_token st) mutable {
            runPip(std::move(session), std::move(root), std::move(child), std::move(rp),
                std::move(word), std::move(st));
        });
    if (!t) {
        abandonSubTask(child.get());
        raisef("spawnPip: %w", t.error());
    }
    return pip;
}

void opSpawnPip(RunCtx& c) {
    requireOpAllowed(c);
    ValueStack& ds = c.ds();
    const int32_t xt = popInt(ds);
    Value params = ds.pop();
    auto* p = params.as<AtomicDynamicObject>();
    if (!p) raiseTypeMismatch("AtomicDynamicObject", params);
    (void)spawnPip(c.task, static_cast<uint32_t>(xt), p);
}

namespace {

// The parameters start with the run's own output and error, which from now on the parent
// writes through the same locks as its pips.
void pipNewPipParams(RunFrame& f, const TypeObjPair&, int32_t) {
    if (!f.rp || !f.rp->out()) raise("Pip.newPipParams: nil RunFrame/RP");
    Value out = lockedWriter(Value::ofObject(f.rp->stdoutRef.obj.get()));
    Value err = f.rp->stderrRef.obj.get() == f.rp->stdoutRef.obj.get()
        ? out
        : lockedWriter(Value::ofObject(f.rp->stderrRef.obj.get()));
    f.rp->setStdout(Ref<Object>(out.asObject()));
    f.rp->setStderr(Ref<Object>(err.asObject()));
    Ref<AtomicDynamicObject> params = newAtomicDynamicObject();
    params->set("_stdout", out);
    params->set("_stderr", err);
    f.rp->dataStack.push(Value::of(params));
}

constexpr MemberRow kPipMembers[] = {
    classMethodRow("newPipParams", pipNewPipParams),
};

} // namespace

Ref<Type> createPipType(std::string_view name) {
    return withMembers(pointerRecordType<Pip>(name), kPipMembers);
}

} // namespace orvek
