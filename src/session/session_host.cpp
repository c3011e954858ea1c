// What a host runs on a session besides scripts: the event-loop runner and the reading of a
// whole stream to standard output.
#include "frontend/interpret.h"
#include "kernel/modules.h"
#include "kernel/run_loop.h"
#include "session/session.h"
#include "text/stream_providers.h"

namespace orvek {

namespace {

Word* findEventLoopWord(Task* task, RunProvider* rp, std::string_view name, Error& err) {
    FoundWord f;
    try {
        rp->withTaskFindScope(task);
        f = findNameInTask(task, rp, name);
    } catch (const Fault& fault) {
        err = fault.asError();
        return nullptr;
    }
    if (!f.found || !f.word || !f.word->isColon()) {
        err = errorf(
            "RunEventLoopSession: missing colon word %s (compile host trampoline first)", name);
        return nullptr;
    }
    return f.word;
}

bool isEventLoopRestart(const RunFault& rf) {
    return rf.Message == errEventLoopRestart()->text();
}

} // namespace

// Runs the event-loop word pass after pass until a pass returns. A pass ended by a fault is
// reported (unless it is the restart signal) and the word runs again after a warm reset. A
// pass ended by a break runs again too: the word was stopped before it took the item that
// closes the loop, so the loop is still open and someone must keep taking its events.
Error runEventLoopSession(Task* task, RunProvider* rp, std::string_view name) {
    Error err;
    Word* word = findEventLoopWord(task, rp, name.empty() ? "guiRoot" : name, err);
    if (!word) return err;
    Ref<Word> keep(word);
    for (;;) {
        bool returned = false;
        Error e = runExecWordUntilReturn(task, rp, word, returned);
        if (!e && returned) return nullptr;
        const RunFault* rf = asRunFault(e);
        if (e && !rf) return e;
        warmBootReset(task, rp);
        if (rf && !isEventLoopRestart(*rf))
            writeRunFaultReport(rp, std::static_pointer_cast<const RunFault>(e));
    }
}

Error Session::runEventLoop(std::string_view wordName) {
    std::unique_lock<SendLock> send;
    if (Error e = lockSend(send)) return e;
    if (isClosed()) return errSessionClosed();
    if (!rp_) return makeError("RunEventLoop: persistent Session required");
    task_->name = "eventLoop";
    {
        std::lock_guard lock(mu_);
        if (!rp_->err() || rp_->err() == nullTextWriter()) {
            if (auto w = newTextWriterFromWriter(processStderrSink())) rp_->setStderr(w.value());
        }
    }
    try {
        return runEventLoopSession(task_.get(), rp_.get(), wordName);
    } catch (const Fault& f) {
        return f.asError();
    }
}

Error Session::interpretReaderPath(std::shared_ptr<ByteSource> reader, std::string path) {
    if (!reader) return errNilReader();
    std::unique_lock<SendLock> send;
    if (Error e = lockSend(send)) return e;
    RunInputReader in(std::move(reader), std::move(path));
    RunOutputWriter sink(processStdoutSink());
    auto h = run(&in, &sink);
    if (!h) return h.error();
    return runResultError(h.value().wait());
}

} // namespace orvek
