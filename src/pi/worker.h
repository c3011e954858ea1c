// Worker: one background thread of the board layer with a stop signal and a done signal, for
// the input poller and the serial receive path. The thread is a service thread, so the hub
// counts and joins it; its stop token is the stop signal, and its end the done signal.
#pragma once

#include "kernel/error.h"
#include "kernel/service_threads.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

namespace orvek::pi {

// How long a stop waits for the thread when given no time of its own.
inline constexpr std::chrono::milliseconds kWorkerStopBound {2000};

class Worker {
public:
    using Body = std::function<void(std::stop_token)>;

    explicit Worker(std::string name)
        : name_(std::move(name)) { }

    // Runs the body on a fresh thread with a fresh stop signal. An error, and the worker left as
    // it was, while it is already running or when the system cannot start the thread.
    Error start(Body body);
    bool running() const;
    // Raises the stop signal and waits for the thread up to the timeout (the stop bound at zero
    // or less): true once it ended, when the worker is idle again. False when the time passed
    // first: the worker stays running, its signal raised, until a later stop or reap sees the
    // thread's end.
    bool stop(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    // Makes the worker idle when its thread has ended since a stop timed out; true when idle.
    bool reap();
    // The stop signal while running, otherwise one raised already.
    std::stop_token cancelOrNil() const;
    // At zero or less, 2 when the signal is raised and 0 otherwise, without waiting; else waits
    // until the signal is raised (2) or the duration passed (1).
    static int32_t waitCancel(std::stop_token cancel, std::chrono::steady_clock::duration d);

    // The bound a stop without a time of its own waits; tests shorten it.
    void setStopBound(std::chrono::milliseconds bound);

private:
    const std::string name_;
    mutable std::mutex mu_;
    bool running_ = false;
    ServiceThread thread_;
    std::chrono::milliseconds stopBound_ = kWorkerStopBound;
};

} // namespace orvek::pi
