// Sessions: the host's handle on one thread of language work. A session owns a task with its
// module, an optional persistent run provider, a worker thread for scripts sent from other
// threads, a restriction mask, a configuration and a logger; the first session of the process
// builds the global environment.
#pragma once

#include "frontend/event_loop_runner.h"
#include "kernel/blocking_queue.h"
#include "kernel/error.h"
#include "kernel/run_provider.h"
#include "kernel/service_threads.h"
#include "kernel/task.h"
#include "session/resting_output.h"
#include "session/session_run.h"
#include "text/logger.h"
#include "types/value_ref.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace orvek {

class DynamicObject;
class EventLoop;
class Module;
struct TypeReg;

enum class SessionKind : int32_t { Core = 0, Local = 1 };

struct SessionOptions {
    SessionKind kind = SessionKind::Local;
    bool persistent = false;
    uint32_t restrict = 0;
};

// The fixed error values that embedders compare against.
const Error& errSessionClosed();
const Error& errEmptyScript();
const Error& errNilReader();
const Error& errNilWriter();
const Error& errInvalidRunParameter();
const Error& errInvalidInputPipe();
const Error& errInvalidOutputPipe();
// A send, event loop, registration or reader run asked for by the thread that already holds
// the session's send lock (an event-loop handler, or a script the worker runs): waiting for
// the lock would wait for ever.
const Error& errSendLockHeld();
// A run asked for while another run is active on the session, on any thread (the active
// run's own included): the two would share the session's task and provider.
const Error& errRunActive();

// One open session's statistics, kept in a process-wide table by id.
struct SessionStats {
    uint64_t sessionID = 0;
    int64_t runCount = 0;
};
// The record of an open session; none once it is closed.
std::optional<SessionStats> sessionStats(uint64_t id);

// The send lock: a mutex that knows its holder, so that the holding thread asking again is
// told so instead of waiting for itself.
class SendLock {
public:
    void lock() {
        mu_.lock();
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void unlock() {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        mu_.unlock();
    }
    bool heldByThisThread() const noexcept {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    std::mutex mu_;
    std::atomic<std::thread::id> owner_ {};
};

// What a send gives back: the captured output, also when there is an error.
struct SendResult {
    std::string output;
    Error err;
};

// What a typed post calls: a word, or a method bound to its receiver (one of the two).
struct CallTarget {
    Ref<Word> word;
    Ref<MethodRef> method;
};

// Where a typed post runs: on the session's worker, one request at a time with the scripts
// sent to it, or on the thread that runs the session's event loop, between two events.
enum class PostOnto : uint8_t { Worker, EventLoop };

// Which thread may call what. "Any thread" members take the session's own locks; the send
// lock is always taken before the state lock. A run's own thread is the one a run of the
// session's task is active on (the caller of run, the worker, the event-loop thread, a pip's
// thread for its own task); members that touch the task or provider directly belong to it.
class Session final : public Object {
public:
    // Any thread. NewSession; missing options give "NewSession: nil SessionOptions".
    static Outcome<Ref<Session>> create(const SessionOptions* options);
    // Any thread: a persistent session of the kind without restrictions.
    static Outcome<Ref<Session>> create(SessionKind kind);
    ~Session() override;

    // Any thread reads the pointers; the task's and the provider's own members are for the
    // thread of a run of the session (see Task and RunProvider).
    Task* task() const noexcept { return task_.get(); }
    // The persistent provider, or null for a session without one.
    RunProvider* provider() const noexcept { return rp_.get(); }
    // Any thread (the logger locks itself).
    Logger* logger() const noexcept { return logger_.get(); }
    // Any thread.
    uint64_t statsID() const noexcept { return statsID_; }
    bool isClosed() const;
    uint32_t restrictions() const;
    // Any thread: the attached-module list the task was made with, which the imports of runs
    // under no raised session mask (RaisedSearchLists) append to.
    const Ref<ModuleRefList>& modules() const noexcept { return modules_; }

    // Any thread. One run at a time on a session: run, runScript, runScriptWithOutput, a send's
    // script, a post onto the worker, runEventLoop, runREPL and the reader runs each give
    // errRunActive while another is active. A run over a pipe runs on a service thread of its
    // own; the others on the calling thread.
    Outcome<RunHandle> run(const RunInput* in, const RunOutput* out);
    RunResult runScript(std::string script);
    RunResult runScriptWithOutput(std::string script);
    // Any thread; a second close does nothing. It waits for the worker unless the caller holds
    // the send lock or is the worker, whose end the session's destruction then awaits. Rows of
    // a query that the session's tree left unread are read to their end first, in a last run
    // of the task that breakRun ends; the answer is what that reading failed with, or a fault
    // kept for the next statement of the task, which the close tells instead.
    Error close();
    // Any thread.
    void setSecurityRestrictions(uint32_t mask);
    // Any thread but the send lock's holder and the worker (it sends).
    Error initConfig(std::string configJson);
    // Any thread.
    void initLogProvider(
        std::string service, std::string instanceId, int32_t level, Ref<Object> provider);
    void setLogProvider(Ref<Object> provider);
    // Any thread, also while a run writes: a persistent session's resting output goes to the
    // writer from the next write on (none: discarded).
    void setStdout(Ref<Object> writer);
    void setStderr(Ref<Object> writer);

    // Any thread but the send lock's holder and the worker (errSendLockHeld): the one sending
    // path, the script run on the worker under this mask OR the session's.
    SendResult send(std::string script, int32_t timeoutS, uint32_t restrict);
    SendResult send(std::string script, int32_t timeoutS) {
        return send(std::move(script), timeoutS, 0);
    }

    // Any thread: a typed post, for libraries that enter the session from C++ (a connection
    // thread, a device callback) and never build script text. The values are pushed in order
    // (the first deepest) and the target called; the handle's result holds the values it left
    // above them, in order, and its fault or error. It returns at once: onto the worker, the
    // request waits for the scripts before it (from the worker itself it is queued behind the
    // running one); onto the event loop, the call is an event and runs when the loop takes it.
    // The target runs under the session's own mask.
    Outcome<RunHandle> post(
        CallTarget target, std::vector<Value> args, PostOnto onto = PostOnto::Worker);
    // Any thread: the word of that name in the session's search order, for a post.
    Outcome<Ref<Word>> findWord(std::string_view name) const;

    // Any thread; with no run active nothing happens.
    void breakRun();
    // The thread that owns the process's standard streams (the launcher's main thread).
    Error runREPL();
    // Any thread but the send lock's holder: it holds the send lock while the loop runs, and
    // the loop's thread is the one posts onto the event loop run on.
    Error runEventLoop(std::string_view wordName);
    // Any thread but the send lock's holder.
    Error interpretReaderPath(std::shared_ptr<ByteSource> reader, std::string path);
    Error interpretReader(std::shared_ptr<ByteSource> reader) {
        return interpretReaderPath(std::move(reader), {});
    }
    // Any thread but the send lock's holder; also from a library's launch hook.
    Error registerTypes(std::span<const TypeReg> regs);
    // The session's event loop, made with the capacity on first use (0 means 128; a negative
    // one faults); later calls give the same loop.
    EventLoop& eventLoop(int32_t capacity);
    // Whether the loop is the session's own (made by eventLoop).
    bool isLoop(const EventLoop& loop);

    // Any thread: the members of the language type Session.
    std::string configJson() const;
    void setConfigJson(std::string text);
    Ref<DynamicObject> config() const;
    void setConfig(Ref<DynamicObject> config);

    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "Session"; }

private:
    struct PostedCall;
    class PostedCallBox;
    // A script sent, or a typed post (call set), which holds the session until it is served.
    struct BatchReq {
        std::string script;
        int32_t timeoutS = 0;
        uint32_t restrict = 0;
        std::shared_ptr<PostedCall> call;
        Ref<Session> keep;
    };
    using BatchQueue = BlockingQueue<BatchReq>;

    // The session's claim of its one active run, given back when the claim goes.
    class RunClaim {
    public:
        explicit RunClaim(std::atomic<bool>& active) noexcept
            : active_(active.exchange(true, std::memory_order_acq_rel) ? nullptr : &active) { }
        RunClaim(RunClaim&& o) noexcept
            : active_(std::exchange(o.active_, nullptr)) { }
        RunClaim(const RunClaim&) = delete;
        RunClaim& operator=(const RunClaim&) = delete;
        RunClaim& operator=(RunClaim&&) = delete;
        ~RunClaim() { release(); }
        bool held() const noexcept { return active_ != nullptr; }
        void release() noexcept {
            if (active_) std::exchange(active_, nullptr)->store(false, std::memory_order_release);
        }

    private:
        std::atomic<bool>* active_;
    };

    Session() = default;
    // Claims the session's one active run (held() says whether it did). A claim held first
    // brings the task's search lists to the session's mask (RaisedSearchLists): a run once the
    // mask is lowered finds them as they were when it was raised.
    RunClaim claimRun();
    Error makeTask(SessionKind kind);
    void startWorker();
    Error ensureWorkerThread();
    // The worker's loop; it reads its queue through its own reference, so a session freed by
    // the last request it served is not touched again.
    static void workerLoop(Session* self, std::shared_ptr<BatchQueue> requests, std::stop_token st);
    void serveRequest(BatchReq& req);
    // The answer to a request: its post's handle, or the sender waiting on the reply queue.
    void reply(BatchReq& req, RunResult r);
    Outcome<RunHandle> postToWorker(std::shared_ptr<PostedCall> call);
    Outcome<RunHandle> postToEventLoop(std::shared_ptr<PostedCall> call);
    // On the worker: the closed test, the run count and the call.
    RunResult runPostedCall(PostedCall& call);
    static void replyToPost(PostedCall& call, RunResult r);
    // Run once: the closed test, the run count, binding, interpreting and the undo.
    RunResult runOnce(const RunPlan& plan);
    void countRun();
    // Takes the send lock unless this thread holds it already (or is the worker, whose sender
    // holds it).
    Error lockSend(std::unique_lock<SendLock>& lock);
    void releaseModule();
    // On the closing thread, once the worker has ended: the stacks emptied, the events still
    // waiting dropped, the cycles collected and the tree's work finished in a last run of the
    // task (Task::endTree), whose answer this is.
    Error endTaskTree();
    // Tells the session's loop, when it exists, the session's new mask.
    void setLoopOwnerMask(uint32_t mask);

    Ref<Task> task_;
    uint64_t statsID_ = 0;
    mutable std::mutex mu_;
    bool closed_ = false;
    bool persistent_ = false;
    bool core_ = false;
    std::atomic<bool> runActive_ {false};
    // Used only by the holder of the run claim (claimRun).
    RaisedSearchLists raisedLists_;
    std::unique_ptr<RunProvider> rp_;
    // The provider's standard output and error while no run binds its own: they stay in the
    // provider for the session's life, and the host re-points them (setStdout, setStderr).
    Ref<RestingOutput> restingOut_;
    Ref<RestingOutput> restingErr_;
    Ref<ModuleRefList> modules_;
    Ref<Module> module_;
    bool moduleReleased_ = false;
    uint32_t restrict_ = 0;
    // The mask of the worker request in flight; while one runs, the task's mask is this OR
    // the session's, also after the session's mask changes.
    bool inRequest_ = false;
    uint32_t requestRestrict_ = 0;
    // Types bound in the host-type map point into this session's registrar for the rest of
    // the process, so a session that registered any keeps its context when closed.
    bool hostTypesBound_ = false;
    SendLock sendMu_;
    std::shared_ptr<BatchQueue> workerReq_;
    std::unique_ptr<BlockingQueue<SendResult>> workerRes_;
    // Started once, under workerStartMu_, by the first send or post.
    std::mutex workerStartMu_;
    ServiceThread worker_;
    std::atomic<std::thread::id> workerId_ {};
    std::string configJson_;
    Ref<DynamicObject> config_;
    friend void dropSessionEvents(Session& session);
    std::mutex loopMu_;
    // The EventLoop, held as an object so that this header need not know the type.
    Ref<Object> loop_;
    Ref<Logger> logger_ = makeRef<Logger>();
};

// The error of a run's result: none, the RunFault, or the interpret error.
Error runResultError(const RunResult& r);

// Resolves the built-in type registrations, as an embedding program's start-up does before
// any session exists.
Error initEmbedding();
// Resolves the built-in type registrations and builds the global environment once.
Error ensureRuntime();

// The task of a new session of kind Local: a module of its own, named by newLocalModuleName,
// whose context owns a type registrar under the process-wide one.
Ref<Task> createLocalTask(Ref<Module>* moduleOut = nullptr);
// "local:" and a number made from 8 secure random bytes.
std::string newLocalModuleName();
// A provider bound to the process's standard input, output and error.
std::unique_ptr<RunProvider> newRunProviderWithProcessStdio();

} // namespace orvek
