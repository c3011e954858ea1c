// The embedding facade: forwarding with the messages for a missing session, senders, and the
// entry points of embedding programs.
#include "session/api_session.h"

#include "session/embedding.h"

namespace orvek {

// Forwards host calls to the session in sess and decides what a missing one means. Calls that
// return an error or a run's result then report a nil session, except close, which succeeds; calls
// that return nothing do nothing, and statsID gives 0. The methods can be const since they change
// the session and not the handle, so copies of a facade act on the same session. A sender adds a
// mask of its own to what it sends.
Error ApiSessionBase::registerTypes(std::span<const TypeReg> regs) const {
    return sess ? sess->registerTypes(regs) : makeError("RegisterTypes: nil Session");
}

void ApiSessionBase::breakRun() const {
    if (sess) sess->breakRun();
}

Error ApiSessionBase::close() const {
    return sess ? sess->close() : nullptr;
}

void ApiSessionBase::setSecurityRestrictions(uint32_t mask) const {
    if (sess) sess->setSecurityRestrictions(mask);
}

Error ApiSessionBase::initConfig(std::string configJson) const {
    return sess ? sess->initConfig(std::move(configJson)) : makeError("InitConfig: nil Session");
}

void ApiSessionBase::initLogProvider(
    std::string service, std::string instanceId, int32_t level, Ref<Object> provider) const {
    if (sess)
        sess->initLogProvider(
            std::move(service), std::move(instanceId), level, std::move(provider));
}

void ApiSessionBase::setStdout(Ref<Object> writer) const {
    if (sess) sess->setStdout(std::move(writer));
}

void ApiSessionBase::setStderr(Ref<Object> writer) const {
    if (sess) sess->setStderr(std::move(writer));
}

Error ApiSessionBase::runREPL() const {
    return sess ? sess->runREPL() : makeError("RunREPL: nil Session");
}

Error ApiSessionBase::runEventLoop(std::string_view wordName) const {
    return sess ? sess->runEventLoop(wordName) : makeError("RunEventLoop: nil Session");
}

// Checks sess here and not through the facade's interpretReaderPath, so that the error names
// InterpretReader; the reader then runs with an empty path.
Error ApiSessionBase::interpretReader(std::shared_ptr<ByteSource> reader) const {
    if (!sess) return makeError("InterpretReader: nil Session");
    return sess->interpretReaderPath(std::move(reader), {});
}

Error ApiSessionBase::interpretReaderPath(
    std::shared_ptr<ByteSource> reader, std::string path) const {
    if (!sess) return makeError("InterpretReaderPath: nil Session");
    return sess->interpretReaderPath(std::move(reader), std::move(path));
}

Outcome<RunHandle> ApiSessionBase::run(const RunInput* in, const RunOutput* out) const {
    if (!sess) return makeError("session: nil Session");
    return sess->run(in, out);
}

RunResult ApiSessionBase::runScript(std::string script) const {
    // The return type is a plain RunResult, not an Outcome, so resultOfError has to carry the
    // error inside the result.
    if (!sess) return resultOfError(makeError("session: nil Session"));
    return sess->runScript(std::move(script));
}

RunResult ApiSessionBase::runScriptWithOutput(std::string script) const {
    if (!sess) return resultOfError(makeError("session: nil Session"));
    return sess->runScriptWithOutput(std::move(script));
}

SendResult ApiSessionBase::send(std::string script, int32_t timeoutS) const {
    if (!sess) return {{}, makeError("session: nil Session")};
    // The last argument is the mask: a plain facade passes 0, where ApiSessionSender::send passes
    // restrict.
    return sess->send(std::move(script), timeoutS, 0);
}

uint64_t ApiSessionBase::statsID() const {
    return sess ? sess->statsID() : 0;
}

// The sender holds its own reference to the session. A missing session is passed on too and is
// reported only when the sender sends.
ApiSessionSender ApiSession::getSender() const {
    return ApiSessionSender(sess);
}

// Not virtual: the static type picks the send, so restrict goes along only in calls made on an
// ApiSessionSender itself.
SendResult ApiSessionSender::send(std::string script, int32_t timeoutS) const {
    if (!sess) return {{}, makeError("Send: nil Session")};
    return sess->send(std::move(script), timeoutS, restrict);
}

Outcome<ApiSession> newApiSession(const SessionOptions& options) {
    auto s = Session::create(&options);
    if (!s) return s.error();
    return ApiSession(std::move(s).value());
}

Outcome<ApiSession> newPersistentSession() {
    // The values fill SessionOptions by position, so they depend on the order of its fields.
    return newApiSession(SessionOptions {SessionKind::Local, true, 0});
}

} // namespace orvek
