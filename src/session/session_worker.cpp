// The session worker: one service thread per session that runs the scripts sent and the calls
// posted from other threads, one at a time, scripts with the output captured and under the
// sender's mask OR the session's.
#include "session/session.h"

#include <array>
#include <optional>

namespace orvek {

void Session::startWorker() {
    workerReq_ = std::make_shared<BatchQueue>(1);
    workerRes_ = std::make_unique<BlockingQueue<SendResult>>(1);
}

// The thread itself starts with the first send or post: a host that opens a session per
// request and never sends pays for no thread.
Error Session::ensureWorkerThread() {
    std::lock_guard lock(workerStartMu_);
    if (worker_) return nullptr;
    Outcome<ServiceThread> t = spawnServiceThread(
        "session worker",
        [this, requests = workerReq_](std::stop_token st) { workerLoop(this, requests, st); },
        ThreadRunner::Instead);
    if (!t) return errorf("session: %w", t.error());
    worker_ = std::move(t).value();
    return nullptr;
}

// A stop of the service threads ends the loop between two requests; the queue is closed then,
// so later sends and posts are refused instead of waiting for a worker that is gone.
void Session::workerLoop(Session* self, std::shared_ptr<BatchQueue> requests, std::stop_token st) {
    self->workerId_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    BatchReq req;
    while (requests->pop(req, st) == QueueStatus::Ok) {
        // A request the worker has no memory to serve is answered all the same, and the worker
        // goes on with the next: its sender waits for the reply.
        try {
            self->serveRequest(req);
        } catch (const std::bad_alloc&) {
            self->reply(req, outOfMemoryResult());
        }
        // The request may hold the last reference: nothing of the session is touched after.
        req = BatchReq();
    }
    requests->close();
    // Requests that came in while the loop was stopping: each holds the session, or its sender
    // does, so the session is there to refuse them.
    while (requests->pop(req) == QueueStatus::Ok) {
        self->reply(req, resultOfError(errSessionClosed()));
        req = BatchReq();
    }
}

namespace {

// The stacks of a persistent provider as a request restricted beyond its session found them,
// put back when the request fails: its fault (a stack it filled, say) is its own, and the
// host's next script starts from what the host left.
class StacksAtStart {
public:
    explicit StacksAtStart(RunProvider& rp)
        : rp_(rp)
        , returnDepth_(rp.returnStack.len()) {
        for (int32_t sel = 0; sel < RunProvider::kStackSelectors; sel++)
            saved_[static_cast<size_t>(sel)] = rp.stackBySelector(sel)->snapshotItems();
    }
    void restore() {
        for (int32_t sel = 0; sel < RunProvider::kStackSelectors; sel++)
            rp_.stackBySelector(sel)->restoreItems(saved_[static_cast<size_t>(sel)]);
        while (rp_.returnStack.len() > returnDepth_)
            rp_.returnStack.toss();
    }

private:
    RunProvider& rp_;
    int32_t returnDepth_;
    std::array<std::vector<Value>, RunProvider::kStackSelectors> saved_;
};

} // namespace

void Session::serveRequest(BatchReq& req) {
    // A request meets a run the host started on its own thread: it leaves the task, its mask
    // and the provider to that run.
    RunClaim claim = claimRun();
    if (!claim.held()) {
        reply(req, resultOfError(errRunActive()));
        return;
    }
    // 2. and 3.: the advisory time-out and the request's mask.
    task_->advisoryTimeoutS = req.timeoutS;
    bool beyondSession = false;
    {
        std::lock_guard lock(mu_);
        inRequest_ = true;
        requestRestrict_ = req.restrict;
        beyondSession = (req.restrict & ~restrict_) != 0;
        task_->setMask(req.restrict | restrict_);
    }
    // What the session had before the request stays the host's; the request owns what it makes,
    // and a request restricted beyond the session orders its own search and keeps its faults.
    task_->markOwnedFromNow();
    // 4.: run once with the output captured, or make the call posted. A request that runs out
    // of memory outside its run faults with it, and the session is put back as after any fault.
    RunResult r;
    try {
        std::optional<SearchOrderScope> search;
        std::optional<StacksAtStart> stacks;
        if (beyondSession) {
            search.emplace(*task_);
            if (rp_) stacks.emplace(*rp_);
        }
        if (req.call) {
            r = runPostedCall(*req.call);
        } else {
            RunPlan plan;
            plan.in = RunPlan::In::String;
            plan.script = std::move(req.script);
            plan.out = RunPlan::Out::Capture;
            r = runOnce(plan);
        }
        if (stacks && r.status != RunStatus::Ok) stacks->restore();
    } catch (const std::bad_alloc&) {
        r = outOfMemoryResult();
    }
    // 5. and 6.: back to the session's mask, and the reply.
    task_->advisoryTimeoutS = 0;
    {
        std::lock_guard lock(mu_);
        inRequest_ = false;
        requestRestrict_ = 0;
        task_->setMask(restrict_);
    }
    claim.release();
    reply(req, std::move(r));
}

void Session::reply(BatchReq& req, RunResult r) {
    if (req.call) {
        replyToPost(*req.call, std::move(r));
    } else {
        workerRes_->push(SendResult {std::move(r.output), runResultError(r)});
    }
}

Error Session::lockSend(std::unique_lock<SendLock>& lock) {
    if (sendMu_.heldByThisThread()
        || workerId_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        return errSendLockHeld();
    }
    lock = std::unique_lock<SendLock>(sendMu_);
    return nullptr;
}

SendResult Session::send(std::string script, int32_t timeoutS, uint32_t restrict) {
    // 2.: the send lock is held until the reply has been taken.
    std::unique_lock<SendLock> lock;
    if (Error e = lockSend(lock)) return {{}, e};
    if (isClosed()) return {{}, errSessionClosed()};
    if (script.empty()) return {{}, errEmptyScript()};
    // 5.: one request in flight; both queues have one slot.
    if (Error e = ensureWorkerThread()) return {{}, e};
    if (workerReq_->push(BatchReq {std::move(script), timeoutS, restrict, nullptr, nullptr})
        != QueueStatus::Ok)
        return {{}, errSessionClosed()};
    SendResult res;
    if (workerRes_->pop(res) != QueueStatus::Ok) return {{}, errSessionClosed()};
    return res;
}

} // namespace orvek
