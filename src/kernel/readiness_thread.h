// The readiness thread: one thread waits for every descriptor that libraries watch (terminal
// keys, device line events, serial reads, child process descriptors, database sockets) and
// calls each watch's callback on it when its descriptor is ready. A callback posts what it read
// into the event loop (MintEventFn::post with the thread's stop token), so language code sees
// it as an event; it never blocks for long, since every other watch waits meanwhile.
//
// Rules:
// - Level-triggered: a callback reads what is there, or it is called again at once.
// - Callbacks run on the readiness thread only, one at a time; once unwatch has returned, the
//   watch's callback is not running and never runs again. A callback may unwatch any watch,
//   its own too, but must not wait for another thread that could be unwatching.
// - Unwatch before closing the descriptor.
// - The thread is a service thread: it starts with the first watch, ends when the service
//   threads are stopped (its stop token wakes it through an event descriptor), and starts
//   again with the next watch; watches made before that stay registered.
#pragma once

#include "kernel/error.h"
#include "kernel/service_threads.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace orvek {

// Called with the events that came (EPOLLIN, EPOLLOUT, EPOLLHUP, EPOLLERR ... of sys/epoll.h)
// and the readiness thread's stop token, for the posts it makes.
using ReadinessCallback = std::function<void(uint32_t events, std::stop_token st)>;
using WatchId = uint64_t;

class ReadinessThread {
public:
    // The process's one readiness thread, made on first use and never destroyed.
    static ReadinessThread& instance();

    // Watches the descriptor for the events (EPOLLIN, EPOLLOUT, EPOLLPRI); the error of the
    // system when it cannot be watched (a regular file) or the thread cannot start.
    Outcome<WatchId> watch(int fd, uint32_t events, ReadinessCallback callback);
    // Ends a watch; nothing for one already ended.
    void unwatch(WatchId id);
    // How many watches there are; for tests.
    int32_t watchCount();

private:
    struct Watch;
    ReadinessThread();
    Error ensureRunningLocked();
    void loop(std::stop_token st);
    void dispatch(WatchId id, uint32_t events, std::stop_token st);
    bool onThread() const noexcept;

    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::mutex mu_;
    std::map<WatchId, std::shared_ptr<Watch>> watches_;
    WatchId lastId_ = 0;
    bool running_ = false;
    ServiceThread thread_;
    std::atomic<std::thread::id> threadId_ {};
    // Held while a callback runs, so that unwatch can wait for it to end.
    std::mutex dispatchMu_;
};

} // namespace orvek
