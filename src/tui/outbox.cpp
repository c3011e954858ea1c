// The outbox's thread: takes the jobs in order and runs each with its own stop token.
#include "tui/outbox.h"

#include "kernel/collector_gate.h"

namespace orvek::tui {

Error Outbox::start() {
    {
        std::lock_guard lock(mu_);
        if (open_) return nullptr;
        open_ = true;
    }
    Outcome<ServiceThread> t
        = spawnServiceThread("tui-outbox", [this](std::stop_token st) { serve(std::move(st)); });
    if (!t) {
        std::lock_guard lock(mu_);
        open_ = false;
        return t.error();
    }
    thread_ = std::move(t).value();
    return nullptr;
}

void Outbox::push(Job job) {
    {
        std::lock_guard lock(mu_);
        if (!open_) return;
        jobs_.push_back(std::move(job));
    }
    cv_.notify_all();
}

void Outbox::stop() {
    {
        std::lock_guard lock(mu_);
        open_ = false;
        jobs_.clear();
    }
    thread_.requestStop();
    cv_.notify_all();
    thread_.wait();
}

size_t Outbox::pending() const {
    std::lock_guard lock(mu_);
    return jobs_.size() + running_;
}

void Outbox::serve(std::stop_token st) {
    for (;;) {
        {
            // Only the job itself may touch the language's values. The lock is let go before
            // the mark ends, since its end may wait for a collection, and a thread the
            // collection waits for may want the lock meanwhile.
            const StoppedWait stopped;
            std::unique_lock lock(mu_);
            cv_.wait(lock, st, [&] { return !jobs_.empty(); });
        }
        std::unique_lock lock(mu_);
        if (st.stop_requested()) return;
        if (jobs_.empty()) continue;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        running_++;
        lock.unlock();
        // A job that finds no memory runs again: each ends in its posts (a line, a quit, a key),
        // which the shell waits for. One that fails otherwise is dropped, and the next runs.
        bool goOn = true;
        try {
            goOn = retryOutOfMemory(st, [&] { job(st); });
        } catch (const std::exception&) { }
        lock.lock();
        running_--;
        if (!goOn) return;
    }
}

} // namespace orvek::tui
