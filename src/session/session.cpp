// Session creation and the plain prompt.
#include "session/session.h"

#include "frontend/global_env.h"
#include "frontend/interpret.h"
#include "kernel/modules.h"
#include "text/stream_providers.h"
#include "types/builtin_types.h"
#include "types/type_registrar.h"

#include <cstring>
#include <sys/random.h>
#include <unistd.h>

namespace orvek {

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

Ref<Task> createLocalTask() {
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
    return t;
}

std::unique_ptr<RunProvider> newRunProviderWithProcessStdio() {
    auto rp = newStandardRunProvider();
    rp->setStdin(newStdinTextReader());
    rp->setStdout(newStdoutTextWriter());
    rp->setStderr(newStderrTextWriter());
    return rp;
}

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
