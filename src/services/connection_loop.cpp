// The event loop's thread: its start, the loop over the ready sockets, the records of its
// connections, what other threads post or ask for (the replies, the connections given back, the
// stop's steps), and the end.
#include "services/connection_loop.h"

#include "kernel/collector_gate.h"
#include "services/connection_thread.h"
#include "services/loop_connection.h"
#include "services/serve_road.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvek::services {

namespace {

using Clock = std::chrono::steady_clock;

// How often the time-outs are looked at; a connection closes this much late at most.
constexpr auto kSweepEvery = std::chrono::milliseconds(250);
// How often jobs waiting for room in their route's pipe are offered again when no reply comes
// to prompt it.
constexpr int kParkedRetryMs = 1;
std::atomic<LoopGapHook> gapHook {nullptr};

} // namespace

void setLoopGapHook(LoopGapHook hook) noexcept {
    gapHook.store(hook, std::memory_order_release);
}

Outcome<std::unique_ptr<ConnectionLoop>> ConnectionLoop::start(ServeState& state, int listenFd) {
    const int flags = fcntl(listenFd, F_GETFL);
    if (flags < 0 || fcntl(listenFd, F_SETFL, flags | O_NONBLOCK) != 0) {
        const int e = errno;
        ::close(listenFd);
        return errorf("non-blocking socket: %s", std::strerror(e));
    }
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ep < 0 || wake < 0) {
        const int e = errno;
        if (ep >= 0) ::close(ep);
        if (wake >= 0) ::close(wake);
        ::close(listenFd);
        return errorf("event loop: %s", std::strerror(e));
    }
    std::unique_ptr<ConnectionLoop> loop(new ConnectionLoop(state, listenFd, ep, wake));
    epollAdd(ep, listenFd, EPOLLIN, kListenId);
    epollAdd(ep, wake, EPOLLIN, kWakeId);
    Outcome<ServiceThread> t
        = spawnServiceThread("http loop", [raw = loop.get()](std::stop_token st) { raw->run(st); });
    if (!t) {
        loop->running_ = false;
        return t.error();
    }
    loop->thread_ = std::move(t).value();
    return loop;
}

ConnectionLoop::ConnectionLoop(ServeState& state, int listenFd, int epollFd, int wakeFd)
    : state_(state)
    , listenFd_(listenFd)
    , epollFd_(epollFd)
    , wakeFd_(wakeFd)
    , threads_(ConnectionThreads::make())
    , lastId_(kWakeId) { }

ConnectionLoop::~ConnectionLoop() {
    if (thread_) {
        releaseWaiting();
        end();
    }
    if (listenFd_ >= 0) ::close(listenFd_);
    ::close(epollFd_);
    ::close(wakeFd_);
}

void ConnectionLoop::wakeLocked() noexcept {
    if (wakeSent_) return;
    wakeSent_ = true;
    const uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) { }
}

bool ConnectionLoop::ask(bool Asks::*what, Clock::time_point deadline) {
    const StoppedWait stopped;
    std::unique_lock lock(mu_);
    asked_.*what = true;
    if (!running_) return true;
    wakeLocked();
    const auto doneOrEnded = [&] { return done_.*what || !running_; };
    if (deadline == kNoDeadline) {
        cv_.wait(lock, doneOrEnded);
        return true;
    }
    return cv_.wait_until(lock, deadline, doneOrEnded);
}

void ConnectionLoop::done(bool Asks::*what) {
    std::lock_guard lock(mu_);
    done_.*what = true;
    cv_.notify_all();
}

bool ConnectionLoop::stopAccepting(Clock::time_point deadline) {
    return ask(&Asks::stopAccepting, deadline);
}

bool ConnectionLoop::releaseWaiting(Clock::time_point deadline) {
    return ask(&Asks::release, deadline);
}

bool ConnectionLoop::end(Clock::time_point deadline) {
    if (!ask(&Asks::end, deadline)) return false;
    if (deadline == kNoDeadline) {
        thread_.wait();
        return true;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return thread_.waitFor(std::max(left, std::chrono::milliseconds(0)));
}

bool ConnectionLoop::adopt(const std::shared_ptr<Handed>& h, std::string buffered) {
    std::lock_guard lock(mu_);
    if (!running_ || asked_.end) return false;
    h->buffered = std::move(buffered);
    h->next = std::move(adopted_);
    adopted_ = h;
    wakeLocked();
    return true;
}

// The reply pipe of a job got its value or its close, on the thread that gave it: the reply's
// bytes are made here, and the ticket goes back to the loop, which writes them.
void ConnectionLoop::replied(ReplyTicket& t, bool answered) noexcept {
    try {
        const Ref<HttpOutRes> res = std::move(t.res);
        const bool stopping = state_.stopping();
        Reply r = replyOfJob(*res, answered, stopping);
        t.closeAfter = settleConnection(r, t.keepAlive, t.minor, stopping);
        t.bytes = replyBytes(r, t.closeAfter, t.headRequest);
        t.broken = false;
    } catch (...) {
        t.broken = true;
    }
    if (LoopGapHook h = gapHook.load(std::memory_order_acquire)) h(LoopGap::ReplyTaken);
    // Under the lock to its end: the loop, which waits for the tickets out, is not let go
    // before this thread is done with it.
    std::lock_guard lock(mu_);
    t.next = posted_;
    posted_ = &t;
    if (--ticketsOut_ == 0) cv_.notify_all();
    wakeLocked();
}

// A failure the loop cannot recover from, outside every connection's step, ends the server as
// a stop does, and listen reports it.
void ConnectionLoop::run(std::stop_token st) {
    // The thread's own stop (the process ending) ends the loop as end does.
    const std::stop_callback stop(st, [this] {
        std::lock_guard lock(mu_);
        asked_.end = true;
        wakeLocked();
    });
    try {
        serve();
    } catch (const std::exception& e) {
        state_.fail(e.what());
    } catch (...) {
        state_.fail("unknown exception");
    }
    finish();
}

void ConnectionLoop::serve() {
    epoll_event events[64];
    for (;;) {
        const bool timed = !connections_.empty() || acceptPaused_;
        const int timeout = !parked_.empty() ? kParkedRetryMs
            : acceptPaused_                  ? 10
            : timed                          ? static_cast<int>(kSweepEvery.count())
                                             : -1;
        int n;
        {
            const StoppedWait stopped;
            n = epoll_wait(epollFd_, events, 64, timeout);
        }
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n; i++)
            ready(events[i].data.u64);
        const Asks asked = takePosted();
        if (asked.end) return;
        answer(asked);
        retryParked();
        if (acceptPaused_ && Clock::now() >= acceptPausedUntil_) resumeAccepting();
        if (timed && Clock::now() >= nextSweep_) {
            sweep();
            nextSweep_ = Clock::now() + kSweepEvery;
        }
    }
}

void ConnectionLoop::ready(uint64_t id) {
    if (id == kListenId) return accept();
    if (id == kWakeId) {
        uint64_t count;
        while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) { }
        return;
    }
    LoopConnection* c = find(id);
    if (!c) return;
    guarded(id, [this, c] {
        switch (c->phase) {
        case LoopConnection::Phase::Writing:
            return writable(*c);
        case LoopConnection::Phase::Lingering:
            return lingered(*c);
        case LoopConnection::Phase::Waiting:
            return;
        default:
            return readable(*c);
        }
    });
}

void ConnectionLoop::answer(const Asks& asked) {
    if (asked.stopAccepting && !acceptClosed_) {
        if (listenFd_ >= 0) {
            epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
            ::close(std::exchange(listenFd_, -1));
        }
        acceptClosed_ = true;
        done(&Asks::stopAccepting);
    }
    if (asked.release && !released_) {
        release();
        done(&Asks::release);
    }
}

ConnectionLoop::Asks ConnectionLoop::takePosted() {
    ReplyTicket* list;
    std::shared_ptr<Handed> adopted;
    Asks asked;
    {
        std::lock_guard lock(mu_);
        list = std::exchange(posted_, nullptr);
        adopted = std::move(adopted_);
        asked = asked_;
        wakeSent_ = false;
    }
    // The list holds the last post first.
    ReplyTicket* inOrder = nullptr;
    while (list) {
        ReplyTicket* next = list->next;
        list->next = inOrder;
        inOrder = list;
        list = next;
    }
    while (inOrder) {
        ReplyTicket* next = inOrder->next;
        const uint64_t id = inOrder->connection;
        guarded(id, [this, t = inOrder] { posted(*t); });
        inOrder = next;
    }
    while (adopted) {
        std::shared_ptr<Handed> next = std::move(adopted->next);
        takeAdopted(*adopted);
        adopted = std::move(next);
    }
    return asked;
}

void ConnectionLoop::waitForTickets() {
    const StoppedWait stopped;
    std::unique_lock lock(mu_);
    // Each ticket still out is held by a handler making its reply: it is quick.
    cv_.wait(lock, [this] { return ticketsOut_ == 0; });
}

void ConnectionLoop::finish() noexcept {
    {
        // A loop that ends on a failure takes no connection back from now on either.
        std::lock_guard lock(mu_);
        asked_.end = true;
    }
    if (!released_) release();
    waitForTickets();
    // What was posted before the end was asked for, the stop's 503s among it, is written as far
    // as the sockets take it before the connections go; so are the tickets of closed connections
    // freed.
    takePosted();
    for (auto& [id, c] : connections_) {
        endExchange(*c);
        if (c->admitted) state_.dropConnection(c->fd);
        ::close(c->fd);
    }
    connections_.clear();
    // The connection threads that are free end now, the others once their connection is closed.
    threads_->close();
    std::shared_ptr<Handed> handed;
    {
        std::lock_guard lock(mu_);
        handed = std::move(adopted_);
    }
    for (; handed; handed = std::move(handed->next)) {
        state_.dropConnection(handed->record.mapped()->fd);
        ::close(handed->record.mapped()->fd);
    }
    std::lock_guard lock(mu_);
    if (listenFd_ >= 0) ::close(std::exchange(listenFd_, -1));
    done_ = Asks {true, true, true};
    running_ = false;
    cv_.notify_all();
}

LoopConnection* ConnectionLoop::find(uint64_t id) {
    auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second.get();
}

LoopConnection& ConnectionLoop::add(int fd, std::string peer) {
    auto owned = std::make_unique<LoopConnection>(lastId_ + 1, fd, std::move(peer));
    LoopConnection& c = *owned;
    connections_.emplace(c.id, std::move(owned));
    lastId_++;
    return c;
}

void ConnectionLoop::takeAdopted(Handed& h) {
    LoopConnection& c = *h.record.mapped();
    const int fd = c.fd;
    const int flags = fcntl(fd, F_GETFL);
    bool back = flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    if (back) {
        try {
            connections_.insert(std::move(h.record));
        } catch (const std::bad_alloc&) {
            back = false;
        }
    }
    if (!back) {
        state_.dropConnection(fd);
        // Without its record the connection cannot linger: what came of its next request is
        // answered at once.
        closeAtOnce(fd, h.buffered.empty() ? std::string_view() : kOutOfMemoryReply);
        return;
    }
    // Armed for nothing yet: serving what came with it arms it.
    if (!epollAdd(epollFd_, fd, EPOLLONESHOT, c.id)) return close(c);
    // Between requests as after a reply the loop wrote: idle from now, or, with bytes of its
    // next request come already, that request's head begun.
    c.phase = LoopConnection::Phase::Head;
    c.pending.reset();
    c.served = true;
    c.requestBegun = !h.buffered.empty();
    c.in = std::move(h.buffered);
    guarded(c.id, [this, &c] {
        enterIdle(c);
        serveInput(c);
    });
}

} // namespace orvek::services
