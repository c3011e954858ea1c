// The readiness thread: an epoll set, an event descriptor that wakes it (its key 0), and the
// watches by number.
#include "kernel/readiness_thread.h"

#include "kernel/collector_gate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace orvek {

// Runs callbacks on one background thread when file descriptors become ready. watch registers a
// descriptor with epoll under a number and starts the thread if none is running; loop waits for
// events and passes each number to dispatch, which looks the watch up and calls it. mu_ guards the
// watch table and the running state, while dispatchMu_ is held for the length of a callback, so
// that unwatch can wait for it.
struct ReadinessThread::Watch {
    int fd;
    ReadinessCallback callback;
};

ReadinessThread& ReadinessThread::instance() {
    static auto* t = new ReadinessThread();
    return *t;
}

ReadinessThread::ReadinessThread()
    : epollFd_(::epoll_create1(EPOLL_CLOEXEC))
    , wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    // A descriptor that could not be opened is not reported here; the first watch returns the
    // error.
    if (epollFd_ >= 0 && wakeFd_ >= 0) ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
}

bool ReadinessThread::onThread() const noexcept {
    return threadId_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

Error ReadinessThread::ensureRunningLocked() {
    if (running_) return nullptr;
    if (epollFd_ < 0 || wakeFd_ < 0) return makeError("readiness thread: no epoll descriptor");
    Outcome<ServiceThread> t
        = spawnServiceThread("readiness", [this](std::stop_token st) { loop(st); });
    if (!t) return t.error();
    thread_ = std::move(t).value();
    running_ = true;
    return nullptr;
}

Outcome<WatchId> ReadinessThread::watch(int fd, uint32_t events, ReadinessCallback callback) {
    std::lock_guard lock(mu_);
    const WatchId id = ++lastId_;
    epoll_event ev {};
    ev.events = events;
    ev.data.u64 = id;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0)
        return errorf("watch %d: %s", fd, std::strerror(errno));
    if (Error e = ensureRunningLocked()) {
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
        return e;
    }
    // The thread may already have an event for this id, but dispatch looks it up under mu_, held
    // here, and so finds the entry.
    watches_[id] = std::make_shared<Watch>(Watch {fd, std::move(callback)});
    return id;
}

void ReadinessThread::unwatch(WatchId id) {
    // Declared outside the lock's scope, so that this reference to the callback is let go after
    // mu_ is released.
    std::shared_ptr<Watch> gone;
    {
        std::lock_guard lock(mu_);
        auto it = watches_.find(id);
        if (it == watches_.end()) return;
        gone = std::move(it->second);
        watches_.erase(it);
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, gone->fd, nullptr);
    }
    // A callback under way ends before the watch is gone; on the thread itself it is the
    // caller.
    if (!onThread()) std::lock_guard wait(dispatchMu_);
}

int32_t ReadinessThread::watchCount() {
    std::lock_guard lock(mu_);
    return static_cast<int32_t>(watches_.size());
}

void ReadinessThread::dispatch(WatchId id, uint32_t events, std::stop_token st) {
    // Taken before mu_, which is released again before the callback runs, so a callback may itself
    // call watch or unwatch. A thread calling unwatch must not hold a lock that a running callback
    // needs.
    std::lock_guard running(dispatchMu_);
    std::shared_ptr<Watch> w;
    {
        std::lock_guard lock(mu_);
        auto it = watches_.find(id);
        // Events are fetched in batches: if the callback for 5 unwatches 6, an event for 6 may
        // still follow and is dropped here.
        if (it == watches_.end()) return;
        // This copy keeps the callback alive while it runs, even if it unwatches itself.
        w = it->second;
    }
    // A callback's failure ends neither the thread nor the other watches.
    try {
        w->callback(events, st);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "readiness watch %d: %s\n", w->fd, e.what());
    }
}

void ReadinessThread::loop(std::stop_token st) {
    threadId_.store(std::this_thread::get_id(), std::memory_order_release);
    // The wait below has no timeout, so a stop has to make wakeFd_ readable to end it.
    const std::stop_callback wake(st, [this] {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    });
    epoll_event events[32];
    while (!st.stop_requested()) {
        int n = 0;
        {
            const StoppedWait stopped;
            n = ::epoll_wait(epollFd_, events, 32, -1);
        }
        // An interrupted wait leaves n at -1, so the loop below runs no round and the wait starts
        // again.
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n && !st.stop_requested(); i++) {
            if (events[i].data.u64 == 0) {
                uint64_t v;
                [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &v, sizeof v);
                continue;
            }
            dispatch(events[i].data.u64, events[i].events, st);
        }
    }
    // Drains a wake-up left by the stop, so the next thread does not start awake.
    uint64_t v;
    [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &v, sizeof v);
    std::lock_guard lock(mu_);
    // The watches stay in the table and the epoll set, so a thread started by a later watch serves
    // them too.
    running_ = false;
    threadId_.store(std::thread::id(), std::memory_order_release);
}

} // namespace orvek
