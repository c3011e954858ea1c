// Waits on descriptors that a break ends: the read canceller (an event descriptor that a wait
// polls beside its own), the scope that binds one to a thread, the canceller of one wait, and
// waitReadable, the one way for library code to block on a descriptor. Beside the blocking
// queue and sleepFor, these are the system's cancellable waits: a run that waits in any of
// them is ended by a break, and a service thread by its stop token.
#pragma once

#include "kernel/queue_status.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <stop_token>

namespace orvek {

// A wake-up for reads that block on pipes, terminals and sockets. Host code binds one to its
// thread with ReadCancelScope; cancel, from any thread, makes a waiting read and every later
// such read on that thread fail with the system's "Operation canceled" until reset.
class ReadCancel {
public:
    ReadCancel();
    ~ReadCancel();
    ReadCancel(const ReadCancel&) = delete;
    ReadCancel& operator=(const ReadCancel&) = delete;
    void cancel() noexcept;
    void reset() noexcept;
    bool cancelled() const noexcept;
    int fd() const noexcept { return fd_; }

private:
    int fd_;
};

// Binds a canceller to the calling thread for the life of the scope, restoring the previous one.
class ReadCancelScope {
public:
    explicit ReadCancelScope(ReadCancel* c) noexcept;
    ~ReadCancelScope();
    ReadCancelScope(const ReadCancelScope&) = delete;
    ReadCancelScope& operator=(const ReadCancelScope&) = delete;

private:
    ReadCancel* saved_;
};

ReadCancel* currentReadCancel() noexcept;

// The canceller one wait of the calling thread watches, for as long as the wait lasts: the one
// bound with ReadCancelScope, or else the thread's own, which the stop token fires: the given
// one, or while a run is active on the thread, the run's, which a break of that run stops.
// Null when there is none of these.
class WaitCancel {
public:
    WaitCancel();
    explicit WaitCancel(std::stop_token st);
    ~WaitCancel();
    WaitCancel(const WaitCancel&) = delete;
    WaitCancel& operator=(const WaitCancel&) = delete;
    ReadCancel* get() const noexcept { return c_; }

private:
    struct Fire {
        WaitCancel* w;
        void operator()() const noexcept;
    };
    void listen(std::stop_token st);
    ReadCancel* c_ = nullptr;
    std::atomic<bool> fired_ {false};
    std::optional<std::stop_callback<Fire>> onBreak_;
};

// Waits until the descriptor is readable (or has hung up or failed, which the read that
// follows reports), the deadline passes, or the wait is cancelled: Ok, TimedOut or Cancelled.
// The first form listens to the canceller bound to the thread or the break of the run on it;
// the second to the given token (a service thread's), as well as to a bound canceller.
using WaitClock = std::chrono::steady_clock;
QueueStatus waitReadable(int fd, WaitClock::time_point deadline = WaitClock::time_point::max());
QueueStatus waitReadable(int fd, WaitClock::time_point deadline, std::stop_token st);
// The same for room to write.
QueueStatus waitWritable(int fd, WaitClock::time_point deadline = WaitClock::time_point::max());
QueueStatus waitWritable(int fd, WaitClock::time_point deadline, std::stop_token st);

} // namespace orvek
