// The facade through which host code uses a session: every call forwards to the session and
// turns a missing session into an error value or a no-op.
#pragma once

#include "session/session.h"
#include "session/session_type.h"

#include <vector>

namespace orvek {

class ApiSessionSender;

class ApiSessionBase {
public:
    ApiSessionBase() = default;
    explicit ApiSessionBase(Ref<Session> s)
        : sess(std::move(s)) { }

    Error registerTypes(std::span<const TypeReg> regs) const;
    void breakRun() const;
    Error close() const;
    void setSecurityRestrictions(uint32_t mask) const;
    Error initConfig(std::string configJson) const;
    void initLogProvider(
        std::string service, std::string instanceId, int32_t level, Ref<Object> provider) const;
    void setStdout(Ref<Object> writer) const;
    void setStderr(Ref<Object> writer) const;
    Error runREPL() const;
    Error runEventLoop(std::string_view wordName) const;
    Error interpretReader(std::shared_ptr<ByteSource> reader) const;
    Error interpretReaderPath(std::shared_ptr<ByteSource> reader, std::string path) const;

    // The session's own runs, with the session's messages for a missing one.
    Outcome<RunHandle> run(const RunInput* in, const RunOutput* out) const;
    RunResult runScript(std::string script) const;
    RunResult runScriptWithOutput(std::string script) const;
    SendResult send(std::string script, int32_t timeoutS) const;
    uint64_t statsID() const;

    Ref<Session> sess;
};

class ApiSession : public ApiSessionBase {
public:
    using ApiSessionBase::ApiSessionBase;
    // A sender on this session with mask 0.
    ApiSessionSender getSender() const;
};

// A handle on a session that ORs a mask of its own into every script it sends.
class ApiSessionSender : public ApiSession {
public:
    using ApiSession::ApiSession;
    // The sender's own mask, not the session's.
    void setSecurityRestrictions(uint32_t mask) { restrict = mask; }
    SendResult send(std::string script, int32_t timeoutS) const;

    uint32_t restrict = 0;
};

// NewApiSession: the session wrapped in a facade, or the error of its creation.
Outcome<ApiSession> newApiSession(const SessionOptions& options);

} // namespace orvek
