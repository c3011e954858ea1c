// Sessions: the host's handle on one thread of language work. A session owns a task with its
// module, an optional persistent run provider, a worker thread for scripts sent from other
// threads, a restriction mask, a configuration and a logger; the first session of the process
// builds the global environment.
#pragma once

#include "frontend/event_loop_runner.h"
#include "kernel/blocking_queue.h"
#include "kernel/error.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "session/resting_output.h"
#include "session/session_run.h"
#include "text/logger.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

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

class Session final : public Object {
public:
    // NewSession; missing options give "NewSession: nil SessionOptions".
    static Outcome<Ref<Session>> create(const SessionOptions* options);
    // A persistent session of the kind without restrictions.
    static Outcome<Ref<Session>> create(SessionKind kind);
    ~Session() override;

    Task* task() const noexcept { return task_.get(); }
    // The persistent provider, or null for a session without one.
    RunProvider* provider() const noexcept { return rp_.get(); }
    Logger* logger() const noexcept { return logger_.get(); }
    uint64_t statsID() const noexcept { return statsID_; }
    bool isClosed() const;
    uint32_t restrictions() const;
    // The search order the task was made with, which `using-default` restores.
    const Ref<ModuleRefList>& modules() const noexcept { return modules_; }

    // One run at a time on a session: run, runScript, runScriptWithOutput, a send's script,
    // runEventLoop, runREPL and the reader runs each give errRunActive while another is active.
    Outcome<RunHandle> run(const RunInput* in, const RunOutput* out);
    RunResult runScript(std::string script);
    RunResult runScriptWithOutput(std::string script);
    // Always succeeds; a second close does nothing.
    Error close();
    void setSecurityRestrictions(uint32_t mask);
    Error initConfig(std::string configJson);
    void initLogProvider(
        std::string service, std::string instanceId, int32_t level, Ref<Object> provider);
    void setLogProvider(Ref<Object> provider);
    // Any thread, also while a run writes: a persistent session's resting output goes to the
    // writer from the next write on (none: discarded).
    void setStdout(Ref<Object> writer);
    void setStderr(Ref<Object> writer);

    // The one sending path: the script runs on the worker under this mask OR the session's.
    SendResult send(std::string script, int32_t timeoutS, uint32_t restrict);
    SendResult send(std::string script, int32_t timeoutS) {
        return send(std::move(script), timeoutS, 0);
    }

    void breakRun();
    Error runREPL();
    Error runEventLoop(std::string_view wordName);
    Error interpretReaderPath(std::shared_ptr<ByteSource> reader, std::string path);
    Error interpretReader(std::shared_ptr<ByteSource> reader) {
        return interpretReaderPath(std::move(reader), {});
    }
    Error registerTypes(std::span<const TypeReg> regs);
    // The session's event loop, made with the capacity on first use (0 means 128; a negative
    // one faults); later calls give the same loop.
    EventLoop& eventLoop(int32_t capacity);

    // The members of the language type Session.
    std::string configJson() const;
    void setConfigJson(std::string text);
    Ref<DynamicObject> config() const;
    void setConfig(Ref<DynamicObject> config);

    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "Session"; }

private:
    struct BatchReq {
        std::string script;
        int32_t timeoutS = 0;
        uint32_t restrict = 0;
    };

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
    Error makeTask(SessionKind kind);
    void startWorker();
    void ensureWorkerThread();
    void workerLoop();
    // Run once: the closed test, the run count, binding, interpreting and the undo.
    RunResult runOnce(const RunPlan& plan);
    void countRun();
    // Takes the send lock unless this thread holds it already (or is the worker, whose sender
    // holds it).
    Error lockSend(std::unique_lock<SendLock>& lock);
    void releaseModule();

    Ref<Task> task_;
    uint64_t statsID_ = 0;
    mutable std::mutex mu_;
    bool closed_ = false;
    bool persistent_ = false;
    bool core_ = false;
    std::atomic<bool> runActive_ {false};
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
    std::unique_ptr<BlockingQueue<BatchReq>> workerReq_;
    std::unique_ptr<BlockingQueue<SendResult>> workerRes_;
    std::thread worker_;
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
