// What a host runs on a session besides scripts: the event-loop runner and the reading of a
// whole stream to standard output.
#include "frontend/event_loop_runner.h"
#include "frontend/interpret.h"
#include "kernel/modules.h"
#include "kernel/run_loop.h"
#include "session/session.h"
#include "text/stream_providers.h"

namespace orvek {

// Runs the event loop on the calling thread and hands back a Fault or failed allocation as an
// Error. The send lock and the run claim stay held until the loop ends.
Error Session::runEventLoop(std::string_view wordName) {
    std::unique_lock<SendLock> send;
    if (Error e = lockSend(send)) return e;
    if (isClosed()) return errSessionClosed();
    // Without rp_ each run makes a provider of its own, so the loop would have none to run on.
    if (!rp_) return makeError("RunEventLoop: persistent Session required");
    RunClaim claim = claimRun();
    if (!claim.held()) return errRunActive();
    task_->name = "eventLoop";
    {
        std::lock_guard lock(mu_);
        // Only a resting error stream still on the null writer is re-pointed; if no writer can be
        // made, it stays there.
        if (restingErr_->stream().get() == nullTextWriter()) {
            if (auto w = newTextWriterFromWriter(processStderrSink()))
                restingErr_->point(w.value());
        }
    }
    try {
        return runEventLoopSession(task_.get(), rp_.get(), wordName);
    } catch (const Fault& f) {
        return f.asError();
    } catch (const std::bad_alloc&) {
        return errOutOfMemory();
    }
}

Error Session::interpretReaderPath(std::shared_ptr<ByteSource> reader, std::string path) {
    if (!reader) return errNilReader();
    std::unique_lock<SendLock> send;
    if (Error e = lockSend(send)) return e;
    RunInputReader in(std::move(reader), std::move(path));
    RunOutputWriter sink(processStdoutSink());
    // Neither end is a pipe, so run takes the claim itself and queues the result before returning;
    // wait does not block.
    auto h = run(&in, &sink);
    if (!h) return h.error();
    return runResultError(h.value().wait());
}

} // namespace orvek
