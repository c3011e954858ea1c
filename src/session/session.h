// Sessions: the embedding interface. A session owns a task, its module and a persistent run
// provider; the first session of the process builds the global environment.
#pragma once

#include "kernel/error.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "text/logger.h"

#include <memory>

namespace orvek {

enum class SessionKind : int32_t { Core = 0, Local = 1 };

class Session {
public:
    static Outcome<std::unique_ptr<Session>> create(SessionKind kind);
    // The task may outlive the session; it stops pointing back to it.
    ~Session();

    Task* task() const noexcept { return task_.get(); }
    RunProvider* provider() const noexcept { return rp_.get(); }
    // The session's logger: no provider and level 0 until the host or a program sets them.
    Logger* logger() const noexcept { return logger_.get(); }
    // The embedding interface's setters of the logger's fields.
    void initLogProvider(
        std::string service, std::string instanceId, int32_t level, Ref<Object> provider);
    void setLogProvider(Ref<Object> provider);
    // The plain prompt on the process's standard streams.
    Error runREPL();

private:
    Session() = default;
    Ref<Task> task_;
    std::unique_ptr<RunProvider> rp_;
    Ref<Logger> logger_ = makeRef<Logger>();
};

// Resolves the built-in type registrations and builds the global environment once.
Error ensureRuntime();

} // namespace orvek
