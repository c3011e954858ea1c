// The one owner of the threads that work for the language machine in the background: pips,
// clocks, child-program waits, runs over pipes, session workers and the readiness thread. Each
// starts here with a name and a stop token of its own, is counted while its function runs, and
// is joined, so no thread the core starts is left detached; a thread the system cannot start
// is an error for the caller to report, never an abort.
//
// Rules:
// - A function ends soon after its token is stopped: every wait it makes takes the token
//   (BlockingQueue, SteadyTimer, sleepFor, waitReadable, a stop_callback of its own).
// - What the function holds (captured values) is released before the thread counts as ended,
//   so a waiter on ServiceThread::wait sees it gone.
// - A finished thread is joined by the next thread to finish, or by stopServiceThreads, so at
//   most one finished thread waits to be joined at any time; a thread joins only one that is
//   not itself joining, so a thread slow to leave holds up no chain of threads ended after it.
// - An exception escaping the function is written to standard error and ends that thread
//   only. No one is told there: a function whose work someone waits for (a request, a run, a
//   post, a pipe) catches what its work may raise, an allocation refused above all, and tells
//   the waiter (the result "out of memory") or does the work again (retryOutOfMemory), and
//   gives back what it holds on every way out, so nothing waits on a thread that has ended.
#pragma once

#include "kernel/error.h"

#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <stop_token>
#include <string>

namespace orvek {

struct ServiceEntry;

// A handle on one service thread; any thread may hold and copy it.
class ServiceThread {
public:
    ServiceThread() = default;
    explicit ServiceThread(std::shared_ptr<ServiceEntry> e)
        : e_(std::move(e)) { }
    explicit operator bool() const noexcept { return static_cast<bool>(e_); }
    // Stops the thread's token; its stop callbacks run on the calling thread.
    void requestStop() const noexcept;
    // Waits until the function has returned and released what it held; at once for an empty
    // handle or when called on the thread itself.
    void wait() const;
    // The same, up to the limit; true once the function has returned and released what it
    // held (at once for an empty handle), false when the limit passed first.
    bool waitFor(std::chrono::milliseconds limit) const;
    bool running() const noexcept;
    // The token the function was given; an empty token for an empty handle.
    std::stop_token stopToken() const noexcept;

private:
    std::shared_ptr<ServiceEntry> e_;
};

using ServiceFn = std::function<void(std::stop_token)>;

// Whether a thread may run language code beside the thread that starts it. Only a session's
// worker, which runs the requests of a thread that then waits, starts as the one runner; the
// first start of any other thread, or of a second worker, makes the process one whose values
// threads may share (kernel/thread_sharing.h).
enum class ThreadRunner : uint8_t { Beside, Instead };

// Starts the function on a thread of its own (the name, cut to 15 bytes, names the thread for
// debuggers from its first step). "cannot start a thread: %s" with the system's reason when it cannot.
Outcome<ServiceThread> spawnServiceThread(
    std::string name, ServiceFn fn, ThreadRunner runner = ThreadRunner::Beside);
// How many service threads run their function now.
int32_t liveServiceThreads() noexcept;
// Stops every service thread's token and waits up to the grace for all to end; true when
// none runs any longer, and then every one has been joined. For the end of the process (the
// launcher calls it after closing its session) and for hosts after their last session.
bool stopServiceThreads(std::chrono::milliseconds grace);
// Waits up to the limit, without stopping anything, for every service thread to end.
bool waitForServiceThreads(std::chrono::milliseconds limit);
// For an end of the process that skips its normal exit (endProcessNow): joins the thread that
// ended last and has every thread that ends from now on detach itself, so that the process
// leaves no ended thread unjoined. Threads still running are left to the process's end.
void releaseServiceThreadsForExit() noexcept;
// Makes the next n starts fail as when the system has no thread to give; for tests.
void failNextServiceSpawns(int32_t n) noexcept;

// A short pause after an allocation was refused, in which the thread touches no language value;
// false when the token was stopped, at once or during it.
bool pauseAfterOutOfMemory(const std::stop_token& st) noexcept;

// Runs the step until it returns: each time it runs out of memory, again after a pause, until
// the token is stopped. For the work of a thread that has no one to fault to (a clock's firing,
// a queued job) and takes effect in its last step (a post, a push), so that the work is done
// late rather than lost and the thread goes on. False when the token was stopped first.
template <class Step> bool retryOutOfMemory(const std::stop_token& st, Step&& step) {
    for (;;) {
        try {
            step();
            return true;
        } catch (const std::bad_alloc&) {
            if (!pauseAfterOutOfMemory(st)) return false;
        }
    }
}

} // namespace orvek
