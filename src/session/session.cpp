// Session creation and the plain prompt.
#include "session/session.h"

#include "frontend/global_env.h"
#include "frontend/interpret.h"
#include "session/modules.h"
#include "types/builtin_types.h"
#include "types/type_registrar.h"

namespace orvek {

Error ensureRuntime() {
    try {
        registerBuiltinTypes();
        getTypeRegistrar().resolveRegistrations();
    } catch (const Fault& f) {
        return f.asError();
    }
    if (Error e = initGlobalExecutionEnvironment()) return e;
    if (!globalDC()) return makeError("NewSession: runtime not initialized");
    return nullptr;
}

Outcome<std::unique_ptr<Session>> Session::create(SessionKind kind) {
    if (kind != SessionKind::Core && kind != SessionKind::Local) {
        return errorf("NewSession: unknown SessionKind %d", static_cast<int32_t>(kind));
    }
    if (Error e = ensureRuntime()) return e;
    std::unique_ptr<Session> s(new Session());
    try {
        s->task_ = kind == SessionKind::Core ? createCoreTask() : createLocalTask();
    } catch (const Fault& f) {
        return f.asError();
    }
    s->rp_ = newStandardRunProvider();
    s->task_->session = s.get();
    return s;
}

Session::~Session() {
    if (task_ && task_->session == this) task_->session = nullptr;
}

void Session::initLogProvider(
    std::string service, std::string instanceId, int32_t level, Ref<Object> provider) {
    logger_->init(std::move(service), std::move(instanceId), level, std::move(provider));
}

void Session::setLogProvider(Ref<Object> provider) {
    logger_->setLogProvider(std::move(provider));
}

Error Session::runREPL() {
    task_->name = "repl";
    std::unique_ptr<RunProvider> rp = newRunProviderWithProcessStdio();
    // A read error of standard input, or a standard stream that fails (a full disk, a vanished
    // terminal), ends the prompt: the prompt's own banner, error lines and fault reports go
    // there, so the error has no other place to be told than the caller.
    try {
        bootstrapWriteREPLBanner(rp.get());
        return bootstrapREPL(task_.get(), rp.get());
    } catch (const Fault& f) {
        return f.asError();
    }
}

} // namespace orvek
