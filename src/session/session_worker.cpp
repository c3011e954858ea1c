// The session worker: one thread per session that runs the scripts sent from other threads,
// one at a time, with the output captured, under the sender's mask OR the session's.
#include "session/session.h"

namespace orvek {

void Session::startWorker() {
    workerReq_ = std::make_unique<BlockingQueue<BatchReq>>(1);
    workerRes_ = std::make_unique<BlockingQueue<SendResult>>(1);
}

// The thread itself starts with the first send: a host that opens a session per request and
// never sends pays for no thread. Called under the send lock.
void Session::ensureWorkerThread() {
    if (worker_.joinable()) return;
    worker_ = std::thread([this] { workerLoop(); });
    workerId_.store(worker_.get_id(), std::memory_order_relaxed);
}

void Session::workerLoop() {
    BatchReq req;
    while (workerReq_->pop(req) == QueueStatus::Ok) {
        // A request meets a run the host started on its own thread: it leaves the task, its
        // mask and the provider to that run.
        RunClaim claim(runActive_);
        if (!claim.held()) {
            workerRes_->push(SendResult {{}, errRunActive()});
            continue;
        }
        // 2. and 3.: the advisory time-out and the request's mask.
        task_->advisoryTimeoutS = req.timeoutS;
        {
            std::lock_guard lock(mu_);
            inRequest_ = true;
            requestRestrict_ = req.restrict;
            task_->setMask(req.restrict | restrict_);
        }
        // 4.: run once with the output captured.
        RunPlan plan;
        plan.in = RunPlan::In::String;
        plan.script = std::move(req.script);
        plan.out = RunPlan::Out::Capture;
        RunResult r = runOnce(plan);
        // 5. and 6.: back to the session's mask, and the reply.
        task_->advisoryTimeoutS = 0;
        {
            std::lock_guard lock(mu_);
            inRequest_ = false;
            requestRestrict_ = 0;
            task_->setMask(restrict_);
        }
        claim.release();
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
    ensureWorkerThread();
    if (workerReq_->push(BatchReq {std::move(script), timeoutS, restrict}) != QueueStatus::Ok)
        return {{}, errSessionClosed()};
    SendResult res;
    if (workerRes_->pop(res) != QueueStatus::Ok) return {{}, errSessionClosed()};
    return res;
}

} // namespace orvek
