// The service-thread hub: the live list, the start, the end of each thread (which joins the
// one that ended before it) and the stop of them all.
#include "kernel/service_threads.h"

#include "kernel/collector_gate.h"
#include "kernel/steady_timer.h"
#include "kernel/thread_sharing.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <vector>

namespace orvek {

struct ServiceEntry {
    std::string name;
    std::stop_source stop;
    // Under the hub's lock.
    std::thread::id id;
    bool done = false;
    std::thread thread;
    std::list<std::shared_ptr<ServiceEntry>>::iterator pos;
};

namespace {

class Hub {
public:
    std::mutex mu;
    std::condition_variable changed;
    std::list<std::shared_ptr<ServiceEntry>> live;
    // The thread that ended last, joined by the next one to end or by stopAll.
    std::thread lastEnded;
    // The threads that ended and have not yet taken the place of the one that ended last.
    int32_t ending = 0;
    // Set when the process ends without its normal exit: a thread that ends then detaches
    // itself, as nothing would join it.
    bool exiting = false;
    int32_t failNext = 0;
    // The threads started as the one runner of language code.
    int32_t runnersStarted = 0;
    // Made with the hub, so that a start refused for want of memory needs none to say so.
    const Error noMemoryToStart = makeError("cannot start a thread: out of memory");

    // The thread takes the place of the one that ended last, once it has joined that one. It
    // joins a thread only while that thread is not itself joining another: each waits for no
    // more than one thread's last steps, and an end slow to finish holds up one other thread at
    // most instead of every thread that ends after it.
    void finish(const std::shared_ptr<ServiceEntry>& e) {
        std::unique_lock lock(mu);
        e->done = true;
        live.erase(e->pos);
        std::thread self = std::move(e->thread);
        ending++;
        changed.notify_all();
        while (!exiting && lastEnded.joinable()) {
            std::thread previous = std::move(lastEnded);
            lock.unlock();
            previous.join();
            lock.lock();
        }
        if (exiting)
            self.detach();
        else
            lastEnded = std::move(self);
        ending--;
        changed.notify_all();
    }

    // Stops every thread's token, also of threads started meanwhile (a stop callback may start
    // one), and waits for them to end.
    bool stopAll(std::chrono::milliseconds grace) {
        const auto deadline = std::chrono::steady_clock::now() + grace;
        std::unique_lock lock(mu);
        while (!live.empty() || ending > 0) {
            std::vector<std::shared_ptr<ServiceEntry>> toStop;
            for (const auto& e : live)
                if (!e->stop.stop_requested()) toStop.push_back(e);
            if (!toStop.empty()) {
                // Outside the lock: the callbacks a stop runs may take it.
                lock.unlock();
                for (const auto& e : toStop)
                    e->stop.request_stop();
                lock.lock();
                continue;
            }
            if (changed.wait_until(lock, deadline) == std::cv_status::timeout
                && (!live.empty() || ending > 0))
                return false;
        }
        lock.unlock();
        return waitIdle(std::chrono::milliseconds(0));
    }

    bool waitIdle(std::chrono::milliseconds limit) {
        {
            std::unique_lock lock(mu);
            if (!changed.wait_for(lock, limit, [&] { return live.empty() && ending == 0; }))
                return false;
        }
        joinLastEnded();
        return true;
    }

    void joinLastEnded() {
        std::thread last;
        {
            std::lock_guard lock(mu);
            last = std::move(lastEnded);
        }
        if (last.joinable()) last.join();
    }
};

void joinEndedAtExit();

Hub& hub() {
    static auto* h = [] {
        auto* made = new Hub();
        std::atexit(joinEndedAtExit);
        return made;
    }();
    return *h;
}

// How long a normal exit waits for service threads that are still running: a host that did
// not stop them (a test, say) often exits while a pip is in its last steps.
constexpr std::chrono::seconds kExitWait {2};

// When the process exits normally, the threads that end within the wait, and the one that ended
// last, are joined, so that no finished thread is left unjoined; threads still running after
// the wait are the process's end to stop.
void joinEndedAtExit() {
    if (!hub().waitIdle(kExitWait)) hub().joinLastEnded();
}

Error threadStartError(const Hub& h, int errnum) {
    try {
        return errorf("cannot start a thread: %s", std::strerror(errnum));
    } catch (const std::bad_alloc&) {
        return h.noMemoryToStart;
    }
}

void report(const std::string& name, const char* what) {
    std::fprintf(stderr, "service thread %s: %s\n", name.c_str(), what);
}

// The thread may hold and change language values throughout, so the cycle collector counts it
// among the threads it stops; what the function held is given back before it leaves them.
void runService(const std::shared_ptr<ServiceEntry>& e, ServiceFn& fn) {
    // Named by itself before anything else (cut to 15 bytes, which makes no allocation), so
    // whatever looks at the name (a debugger, the tests' refused allocations) sees it from the
    // thread's first step on.
    const std::string shortName = e->name.substr(0, 15);
    ::pthread_setname_np(::pthread_self(), shortName.c_str());
    CollectorGate::enterServiceThread();
    try {
        fn(e->stop.get_token());
    } catch (const std::exception& ex) {
        report(e->name, ex.what());
    } catch (...) {
        report(e->name, "unknown exception");
    }
    fn = nullptr;
    CollectorGate::leaveServiceThread();
}

} // namespace

void ServiceThread::requestStop() const noexcept {
    if (e_) e_->stop.request_stop();
}

void ServiceThread::wait() const {
    if (!e_) return;
    Hub& h = hub();
    const StoppedWait stopped;
    std::unique_lock lock(h.mu);
    if (e_->id == std::this_thread::get_id()) return;
    h.changed.wait(lock, [&] { return e_->done; });
}

bool ServiceThread::waitFor(std::chrono::milliseconds limit) const {
    if (!e_) return true;
    Hub& h = hub();
    const StoppedWait stopped;
    std::unique_lock lock(h.mu);
    if (e_->id == std::this_thread::get_id()) return e_->done;
    return h.changed.wait_for(lock, limit, [&] { return e_->done; });
}

std::stop_token ServiceThread::stopToken() const noexcept {
    return e_ ? e_->stop.get_token() : std::stop_token();
}

bool ServiceThread::running() const noexcept {
    if (!e_) return false;
    std::lock_guard lock(hub().mu);
    return !e_->done;
}

Outcome<ServiceThread> spawnServiceThread(std::string name, ServiceFn fn, ThreadRunner runner) {
    Hub& h = hub();
    std::shared_ptr<ServiceEntry> e;
    try {
        e = std::make_shared<ServiceEntry>();
        e->name = std::move(name);
    } catch (const std::bad_alloc&) {
        return h.noMemoryToStart;
    }
    {
        // The lock is held until the thread is in the list, so that its end finds it there. The
        // entry goes in first: once the thread runs, nothing is left that could fail.
        std::lock_guard lock(h.mu);
        try {
            if (h.failNext > 0) {
                h.failNext--;
                throw std::system_error(EAGAIN, std::generic_category());
            }
            e->pos = h.live.insert(h.live.end(), e);
            try {
                // From here on the containers without a lock of their own take one.
                if (runner == ThreadRunner::Beside || h.runnersStarted++ > 0) noteThreadStarting();
                e->thread = std::thread([e, fn = std::move(fn)]() mutable {
                    runService(e, fn);
                    hub().finish(e);
                });
            } catch (...) {
                h.live.erase(e->pos);
                throw;
            }
        } catch (const std::system_error& ex) {
            return threadStartError(h, ex.code().value());
        } catch (const std::bad_alloc&) {
            return h.noMemoryToStart;
        }
        e->id = e->thread.get_id();
    }
    // A stop of every thread under way takes this one too.
    h.changed.notify_all();
    return ServiceThread(e);
}

int32_t liveServiceThreads() noexcept {
    Hub& h = hub();
    std::lock_guard lock(h.mu);
    return static_cast<int32_t>(h.live.size());
}

bool stopServiceThreads(std::chrono::milliseconds grace) {
    return hub().stopAll(grace);
}

bool waitForServiceThreads(std::chrono::milliseconds limit) {
    return hub().waitIdle(limit);
}

void releaseServiceThreadsForExit() noexcept {
    Hub& h = hub();
    std::thread last;
    {
        std::lock_guard lock(h.mu);
        h.exiting = true;
        last = std::move(h.lastEnded);
    }
    // Its function has returned: only the hub's last steps are left to it.
    try {
        if (last.joinable()) last.join();
    } catch (const std::system_error&) {
        last.detach();
    }
}

bool pauseAfterOutOfMemory(const std::stop_token& st) noexcept {
    return sleepInSteps(std::chrono::milliseconds(10), st);
}

void failNextServiceSpawns(int32_t n) noexcept {
    Hub& h = hub();
    std::lock_guard lock(h.mu);
    h.failNext = n;
}

} // namespace orvek
