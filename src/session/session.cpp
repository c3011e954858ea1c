// Session creation, closing, the statistics table, the settings of a session and the plain
// prompt.
#include "session/session.h"

#include "frontend/global_env.h"
#include "frontend/interpret.h"
#include "kernel/cycle_collector.h"
#include "kernel/modules.h"
#include "kernel/process_exit.h"
#include "session/event_loop.h"
#include "text/stream_providers.h"
#include "types/builtin_types.h"
#include "types/dynamic_object.h"
#include "types/type_registrar.h"

#include <cstring>
#include <map>
#include <optional>
#include <sys/random.h>
#include <unistd.h>

namespace orvek {

namespace {

Error fixedError(const char* text) {
    return makeError(text);
}

// The process-wide statistics: one record per open session, ids from 1.
struct StatsTable {
    std::mutex mu;
    std::map<uint64_t, SessionStats> byID;
    std::atomic<uint64_t> lastID {0};
};

StatsTable& statsTable() {
    static auto* t = new StatsTable();
    return *t;
}

uint64_t addStatsRecord() {
    StatsTable& t = statsTable();
    const uint64_t id = t.lastID.fetch_add(1, std::memory_order_relaxed) + 1;
    std::lock_guard lock(t.mu);
    t.byID[id] = SessionStats {id, 0};
    return id;
}

void countStatsRun(uint64_t id) {
    StatsTable& t = statsTable();
    std::lock_guard lock(t.mu);
    if (auto it = t.byID.find(id); it != t.byID.end()) it->second.runCount++;
}

void removeStatsRecord(uint64_t id) {
    StatsTable& t = statsTable();
    std::lock_guard lock(t.mu);
    t.byID.erase(id);
}

// Core sessions define words in the global context, which is sealed for everyone else: it
// stays open while any core session is open and is sealed again when the last one closes.
std::mutex gCoreSessionsMu;
int32_t gCoreSessions = 0;

void openGlobalForCoreSession() {
    std::lock_guard lock(gCoreSessionsMu);
    if (gCoreSessions++ == 0) globalDC()->unseal();
}

void closeGlobalForCoreSession() {
    std::lock_guard lock(gCoreSessionsMu);
    if (--gCoreSessions == 0) globalDC()->seal();
}

} // namespace

const Error& errSessionClosed() {
    static const Error e = fixedError("session: closed");
    return e;
}
const Error& errEmptyScript() {
    static const Error e = fixedError("session: empty script");
    return e;
}
const Error& errNilReader() {
    static const Error e = fixedError("session: nil reader");
    return e;
}
const Error& errNilWriter() {
    static const Error e = fixedError("session: nil writer");
    return e;
}
const Error& errInvalidRunParameter() {
    static const Error e = fixedError("session: invalid run parameter");
    return e;
}
const Error& errInvalidInputPipe() {
    static const Error e = fixedError("session: invalid input pipe");
    return e;
}
const Error& errInvalidOutputPipe() {
    static const Error e = fixedError("session: invalid output pipe");
    return e;
}
const Error& errSendLockHeld() {
    static const Error e = fixedError("session: the calling thread holds the send lock");
    return e;
}
const Error& errRunActive() {
    static const Error e = fixedError("session: a run is already active");
    return e;
}

std::optional<SessionStats> sessionStats(uint64_t id) {
    StatsTable& t = statsTable();
    std::lock_guard lock(t.mu);
    auto it = t.byID.find(id);
    if (it == t.byID.end()) return std::nullopt;
    return it->second;
}

std::string newLocalModuleName() {
    unsigned char bytes[8];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            raise(errorf("newLocalModuleName: rand: %w", makeError(std::strerror(errno))));
        }
        got += static_cast<size_t>(n);
    }
    uint64_t u = 0;
    for (unsigned char b : bytes)
        u = (u << 8) | b;
    return "local:" + std::to_string(static_cast<int64_t>(u));
}

Ref<Task> createLocalTask(Ref<Module>* moduleOut) {
    if (!globalDC()) raise("CreateLocalTask: global execution environment not initialized");
    std::string name = newLocalModuleName();
    auto* registrar = new TypeRegistrar(&getTypeRegistrar());
    auto dc = makeRef<DictionaryContext>(name, 4096, 64, 32768, 256, 8192, 32, registrar);
    dc->adoptTypes(std::unique_ptr<ContextTypes>(registrar));
    auto module = makeRef<Module>();
    module->name = name;
    module->dc = dc;
    module->prefix = "local";
    Modules::instance().addModule(module);
    Ref<Task> t = newTaskForModule(name, module->moduleId, dc.get());
    t->currentSearchOrder = newLocalCoreSearchOrder(module.get());
    t->sessionModules = t->currentSearchOrder;
    if (moduleOut) *moduleOut = module;
    return t;
}

std::unique_ptr<RunProvider> newRunProviderWithProcessStdio() {
    auto rp = newStandardRunProvider();
    rp->setStdin(newStdinTextReader());
    rp->setStdout(newStdoutTextWriter());
    rp->setStderr(newStderrTextWriter());
    return rp;
}

Error initEmbedding() {
    try {
        registerBuiltinTypes();
        getTypeRegistrar().resolveRegistrations();
    } catch (const Fault& f) {
        return f.asError();
    }
    return nullptr;
}

Error ensureRuntime() {
    if (Error e = initEmbedding()) return e;
    if (Error e = initGlobalExecutionEnvironment()) return e;
    if (!globalDC()) return makeError("NewSession: runtime not initialized");
    return nullptr;
}

Error Session::makeTask(SessionKind kind) {
    try {
        if (kind == SessionKind::Local) {
            task_ = createLocalTask(&module_);
        } else {
            openGlobalForCoreSession();
            core_ = true;
            task_ = createCoreTask();
        }
    } catch (const Fault& f) {
        return f.asError();
    }
    return nullptr;
}

Outcome<Ref<Session>> Session::create(const SessionOptions* options) {
    // 1. to 4.: the options, the built-in types and the global environment.
    if (!options) return makeError("NewSession: nil SessionOptions");
    const SessionKind kind = options->kind;
    if (kind != SessionKind::Core && kind != SessionKind::Local)
        return errorf("NewSession: unknown SessionKind %d", static_cast<int32_t>(kind));
    if (Error e = ensureRuntime()) return e;
    Ref<Session> s(new Session());
    // 5. and 6.: the task, named "session".
    if (Error e = s->makeTask(kind)) return e;
    s->task_->name = "session";
    // 7. and 8.: the statistics record and the fields.
    s->statsID_ = addStatsRecord();
    s->persistent_ = options->persistent;
    s->modules_ = s->task_->currentSearchOrder;
    s->restrict_ = options->restrict;
    s->config_ = newDynamicObject();
    s->task_->setMask(options->restrict);
    s->task_->sessionRestrict = options->restrict;
    s->task_->session = s.get();
    // 9. and 10.: the persistent provider and the worker.
    if (options->persistent) {
        s->rp_ = newStandardRunProvider();
        s->restingOut_ = makeRef<RestingOutput>(nullptr);
        s->restingErr_ = makeRef<RestingOutput>(nullptr);
        s->rp_->setStdout(s->restingOut_);
        s->rp_->setStderr(s->restingErr_);
    }
    s->startWorker();
    return s;
}

Outcome<Ref<Session>> Session::create(SessionKind kind) {
    SessionOptions options {kind, true, 0};
    return create(&options);
}

Session::~Session() {
    // A session let go without a close has no one to answer: what its close owes is told by
    // the end of the program.
    if (const Error left = close()) passedWorkFailed(left->text());
    // On the worker itself (its request held the last reference) this returns at once: the
    // worker's loop then ends without touching the session again.
    worker_.wait();
    if (task_ && task_->session == this) task_->session = nullptr;
    releaseModule();
}

void Session::countRun() {
    if (statsID_ != 0) countStatsRun(statsID_);
}

Session::RunClaim Session::claimRun() {
    RunClaim claim(runActive_);
    if (claim.held()) raisedLists_.settle(*task_, task_->sessionRestrict.load());
    return claim;
}

bool Session::isClosed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

uint32_t Session::restrictions() const {
    std::lock_guard lock(mu_);
    return restrict_;
}

Error Session::close() {
    std::unique_lock<SendLock> send(sendMu_, std::defer_lock);
    // A close asked for by the thread that holds the send lock (a handler of the event loop,
    // a script the worker runs) cannot wait for the worker; the worker ends on its own once
    // its queue is closed, and the session's destruction waits for it.
    const bool canWait = !sendMu_.heldByThisThread()
        && workerId_.load(std::memory_order_relaxed) != std::this_thread::get_id();
    if (canWait) send.lock();
    {
        std::lock_guard lock(mu_);
        if (closed_) return nullptr;
        closed_ = true;
    }
    removeStatsRecord(statsID_);
    if (workerReq_) workerReq_->close();
    if (core_) closeGlobalForCoreSession();
    if (!canWait) return nullptr;
    worker_.wait();
    Error left = endTaskTree();
    // Pips still running go on with the session's words: the module stays registered until the
    // session goes, which the last of their threads lets happen, so that its number is not
    // given to another session under their feet.
    if (task_->descendantCount.load(std::memory_order_acquire) == 0) releaseModule();
    return left;
}

Error Session::endTaskTree() {
    RunClaim claim(runActive_);
    // What goes now goes in a last run of the task, so that rows of a query left unread there,
    // or anywhere else in the tree, are read to their end as in any run, whose break alone cuts
    // the reading short.
    std::optional<RunActivation> last;
    if (claim.held()) last.emplace(*task_);
    // Values left on the stacks, or in the task's own record, may hold the session itself;
    // nothing runs on them again. A run still active elsewhere uses the record.
    if (rp_) rp_->clearStacks();
    if (last) task_->pls = Value();
    dropSessionEvents(*this);
    // The cycles the session's values made go with it, unless other threads still run; before
    // the tree's end, which tells what their rows' reading failed with.
    CycleCollector::collect();
    return last ? task_->endTree() : nullptr;
}

// A closed session gives its module back to the registry, so that a host that opens a session
// per request keeps a bounded number of modules, contexts and registrars; they are freed once
// the session itself goes. The module stays when host types were bound to types of its
// registrar, which the host-type map keeps for the rest of the process. While pips of the
// session's tree live, `close` leaves the module to the session's end (see there).
void Session::releaseModule() {
    if (!module_ || moduleReleased_) return;
    moduleReleased_ = true;
    if (!hostTypesBound_) Modules::instance().abandonModule(module_.get());
}

void Session::setSecurityRestrictions(uint32_t mask) {
    std::lock_guard lock(mu_);
    restrict_ = mask;
    task_->sessionRestrict = mask;
    task_->setMask(inRequest_ ? (mask | requestRestrict_) : mask);
    setLoopOwnerMask(mask);
}

Error Session::initConfig(std::string configJson) {
    {
        std::lock_guard lock(mu_);
        configJson_ = std::move(configJson);
    }
    return send("sess.initConfig^", 0, 0).err;
}

void Session::initLogProvider(
    std::string service, std::string instanceId, int32_t level, Ref<Object> provider) {
    std::lock_guard lock(mu_);
    logger_->init(std::move(service), std::move(instanceId), level, std::move(provider));
}

void Session::setLogProvider(Ref<Object> provider) {
    std::lock_guard lock(mu_);
    logger_->setLogProvider(std::move(provider));
}

void Session::setStdout(Ref<Object> writer) {
    if (!restingOut_) return;
    std::lock_guard lock(mu_);
    restingOut_->point(std::move(writer));
}

void Session::setStderr(Ref<Object> writer) {
    if (!restingErr_) return;
    std::lock_guard lock(mu_);
    restingErr_->point(std::move(writer));
}

std::string Session::configJson() const {
    std::lock_guard lock(mu_);
    return configJson_;
}

void Session::setConfigJson(std::string text) {
    std::lock_guard lock(mu_);
    configJson_ = std::move(text);
}

Ref<DynamicObject> Session::config() const {
    std::lock_guard lock(mu_);
    return config_;
}

void Session::setConfig(Ref<DynamicObject> config) {
    std::lock_guard lock(mu_);
    config_ = std::move(config);
}

void Session::breakRun() {
    if (task_) task_->breakRun();
}

Error Session::runREPL() {
    if (isClosed()) return errSessionClosed();
    RunClaim claim = claimRun();
    if (!claim.held()) return errRunActive();
    task_->name = "repl";
    std::unique_ptr<RunProvider> rp = newRunProviderWithProcessStdio();
    // A read error of standard input, or a standard stream that fails (a full disk, a vanished
    // terminal), ends the prompt: the prompt's own banner, error lines and fault reports go
    // there, so the error has no other place to be told than the caller.
    const MakerTaskScope maker(*task_);
    try {
        bootstrapWriteREPLBanner(rp.get());
        return bootstrapREPL(task_.get(), rp.get());
    } catch (const Fault& f) {
        return f.asError();
    }
}

} // namespace orvek
