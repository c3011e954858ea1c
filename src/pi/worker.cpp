// The worker's start, stop and reaping over a service thread.
#include "pi/worker.h"

#include "kernel/steady_timer.h"

namespace orvek::pi {

Error Worker::start(Body body) {
    std::lock_guard lock(mu_);
    if (running_) return errorf("worker %s is already running", name_);
    Outcome<ServiceThread> t = spawnServiceThread(name_, std::move(body));
    if (!t) return t.error();
    thread_ = t.value();
    running_ = true;
    return nullptr;
}

bool Worker::running() const {
    std::lock_guard lock(mu_);
    return running_;
}

bool Worker::stop(std::chrono::milliseconds timeout) {
    ServiceThread t;
    {
        std::lock_guard lock(mu_);
        if (!running_) return true;
        t = thread_;
        if (timeout <= std::chrono::milliseconds::zero()) timeout = stopBound_;
    }
    t.requestStop();
    if (!t.waitFor(timeout)) return false;
    // A stop on another thread may have seen the end first, and a start followed it: the
    // reap leaves that fresh thread alone.
    reap();
    return true;
}

bool Worker::reap() {
    std::lock_guard lock(mu_);
    if (running_ && !thread_.running()) {
        running_ = false;
        thread_ = ServiceThread();
    }
    return !running_;
}

std::stop_token Worker::cancelOrNil() const {
    {
        std::lock_guard lock(mu_);
        if (running_) return thread_.stopToken();
    }
    static const std::stop_source raised = [] {
        std::stop_source s;
        s.request_stop();
        return s;
    }();
    return raised.get_token();
}

int32_t Worker::waitCancel(std::stop_token cancel, std::chrono::steady_clock::duration d) {
    if (d <= std::chrono::steady_clock::duration::zero()) return cancel.stop_requested() ? 2 : 0;
    return sleepFor(d, cancel) ? 1 : 2;
}

void Worker::setStopBound(std::chrono::milliseconds bound) {
    std::lock_guard lock(mu_);
    stopBound_ = bound;
}

} // namespace orvek::pi
