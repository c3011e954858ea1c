// The outbox: jobs that post into the event loop, run in order on one service thread, so that
// the screen thread hands them over without ever waiting for room in the loop's pipe. Each job
// gets the thread's stop token and gives up its wait when the outbox stops.
#pragma once

#include "kernel/error.h"
#include "kernel/service_threads.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

namespace orvek::tui {

class Outbox {
public:
    using Job = std::function<void(std::stop_token)>;

    Outbox() = default;
    ~Outbox() { stop(); }
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Starts the thread; the error when it cannot start.
    Error start();
    // Queues the job and returns at once; dropped when the outbox is not running.
    void push(Job job);
    // Stops the thread (a job waiting for room gives up), drops what is queued and waits for
    // the thread's end. Any number of times.
    void stop();
    // Jobs queued and not yet finished.
    size_t pending() const;

private:
    void serve(std::stop_token st);

    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<Job> jobs_;
    size_t running_ = 0;
    bool open_ = false;
    ServiceThread thread_;
};

} // namespace orvek::tui
