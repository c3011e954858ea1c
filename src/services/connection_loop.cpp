// The event loop's thread and its connections: accepting (within the limit, shedding idle kept
// connections first and refusing with 503 when none is idle), the time-outs, the lingering
// close, what other threads post or ask for, and the end.
#include "services/connection_loop.h"

#include "kernel/collector_gate.h"
#include "services/connection_thread.h"
#include "services/loop_connection.h"
#include "services/serve_road.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvek::services {

namespace {

using Clock = std::chrono::steady_clock;

// How long a closing connection reads and drops what its client still sends.
constexpr auto kLinger = std::chrono::seconds(2);
// How often the time-outs are looked at; a connection closes this much late at most.
constexpr auto kSweepEvery = std::chrono::milliseconds(250);
// How often jobs waiting for room in their route's pipe are offered again when no reply comes
// to prompt it.
constexpr int kParkedRetryMs = 1;
// The ids of the epoll data beside connections, whose ids start after them.
constexpr uint64_t kListenId = 0;
constexpr uint64_t kWakeId = 1;

// The peer as "address:port", an IPv6 address in brackets.
std::string peerOf(const sockaddr_storage& sa, socklen_t len) {
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), len, host, sizeof host, serv,
            sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV)
        != 0)
        return {};
    if (sa.ss_family == AF_INET6) return std::string("[") + host + "]:" + serv;
    return std::string(host) + ":" + serv;
}

bool epollAdd(int ep, int fd, unsigned events, uint64_t id) {
    epoll_event ev {};
    ev.events = events;
    ev.data.u64 = id;
    return epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
}

// Reads and drops what the socket holds: false once it ended or broke.
bool drainSocket(int fd) {
    char sink[16384];
    ssize_t got;
    while ((got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) { }
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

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

void ConnectionLoop::ask(bool Asks::*what) {
    const StoppedWait stopped;
    std::unique_lock lock(mu_);
    asked_.*what = true;
    if (!running_) return;
    wakeLocked();
    cv_.wait(lock, [&] { return done_.*what || !running_; });
}

void ConnectionLoop::done(bool Asks::*what) {
    std::lock_guard lock(mu_);
    done_.*what = true;
    cv_.notify_all();
}

void ConnectionLoop::stopAccepting() {
    ask(&Asks::stopAccepting);
}

void ConnectionLoop::releaseWaiting() {
    ask(&Asks::release);
}

void ConnectionLoop::end() {
    ask(&Asks::end);
    thread_.wait();
}

bool ConnectionLoop::adopt(int fd, std::string peer, std::string buffered) {
    std::lock_guard lock(mu_);
    if (!running_ || asked_.end) return false;
    adopted_.push_back({fd, std::move(peer), std::move(buffered)});
    wakeLocked();
    return true;
}

// The reply pipe of a job got its value or its close, on the thread that gave it: the reply's
// bytes are made here, and the ticket goes back to the loop, which writes them.
void ConnectionLoop::replied(ReplyTicket& t, bool answered) noexcept {
    try {
        const Ref<HttpServeJob> job = std::move(t.job);
        const bool stopping = state_.stopping();
        Reply r = replyOfJob(*job, answered, stopping);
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

void ConnectionLoop::run(std::stop_token st) {
    // The thread's own stop (the process ending) ends the loop as end does.
    const std::stop_callback stop(st, [this] {
        std::lock_guard lock(mu_);
        asked_.end = true;
        wakeLocked();
    });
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
        if (asked.end) break;
        answer(asked);
        retryParked();
        if (acceptPaused_ && Clock::now() >= acceptPausedUntil_) resumeAccepting();
        if (timed && Clock::now() >= nextSweep_) {
            sweep();
            nextSweep_ = Clock::now() + kSweepEvery;
        }
    }
    finish();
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
    switch (c->phase) {
    case LoopConnection::Phase::Writing:
        return writable(*c);
    case LoopConnection::Phase::Lingering:
        if (drainSocket(c->fd)) return watch(*c, EPOLLIN);
        return close(*c);
    case LoopConnection::Phase::Waiting:
        return;
    default:
        return readable(*c);
    }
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
    std::vector<AdoptedConnection> adopted;
    Asks asked;
    {
        std::lock_guard lock(mu_);
        list = std::exchange(posted_, nullptr);
        adopted.swap(adopted_);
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
        posted(*inOrder);
        inOrder = next;
    }
    for (AdoptedConnection& a : adopted)
        takeAdopted(a);
    return asked;
}

void ConnectionLoop::waitForTickets() {
    const StoppedWait stopped;
    std::unique_lock lock(mu_);
    // Each ticket still out is held by a handler making its reply: it is quick.
    cv_.wait(lock, [this] { return ticketsOut_ == 0; });
}

void ConnectionLoop::finish() {
    if (!released_) release();
    waitForTickets();
    // What was posted before the end was asked for, the stop's 503s among it, is written as far
    // as the sockets take it before the connections go.
    takePosted();
    for (auto& [id, c] : connections_) {
        endExchange(*c);
        state_.dropConnection(c->fd);
        ::close(c->fd);
    }
    connections_.clear();
    orphans_.clear();
    std::lock_guard lock(mu_);
    for (const AdoptedConnection& a : adopted_) {
        state_.dropConnection(a.fd);
        ::close(a.fd);
    }
    adopted_.clear();
    if (listenFd_ >= 0) ::close(std::exchange(listenFd_, -1));
    done_ = Asks {true, true, true};
    running_ = false;
    cv_.notify_all();
}

LoopConnection* ConnectionLoop::find(uint64_t id) {
    auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second.get();
}

LoopConnection* ConnectionLoop::add(int fd, std::string peer) {
    try {
        auto owned = std::make_unique<LoopConnection>(++lastId_, fd, std::move(peer));
        LoopConnection* c = owned.get();
        connections_.emplace(c->id, std::move(owned));
        return c;
    } catch (const std::bad_alloc&) {
        state_.dropConnection(fd);
        ::close(fd);
        return nullptr;
    }
}

void ConnectionLoop::takeAdopted(AdoptedConnection& a) {
    const int flags = fcntl(a.fd, F_GETFL);
    LoopConnection* c = nullptr;
    if (flags < 0 || fcntl(a.fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        state_.dropConnection(a.fd);
        ::close(a.fd);
        return;
    }
    if (!(c = add(a.fd, std::move(a.peer)))) return;
    // Armed for nothing yet: serving what came with it arms it.
    if (!epollAdd(epollFd_, a.fd, EPOLLONESHOT, c->id)) return close(*c);
    // Between requests as after a reply the loop wrote: idle from now, or, with bytes of its
    // next request come already, that request's head begun.
    c->served = true;
    c->in = std::move(a.buffered);
    enterIdle(*c);
    serveInput(*c);
}

void ConnectionLoop::pauseAccepting() {
    acceptPaused_ = true;
    acceptPausedUntil_ = Clock::now() + std::chrono::milliseconds(10);
    epoll_event ev {};
    ev.data.u64 = kListenId;
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &ev);
}

void ConnectionLoop::resumeAccepting() {
    acceptPaused_ = false;
    epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenId;
    if (listenFd_ >= 0) epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &ev);
}

void ConnectionLoop::accept() {
    while (listenFd_ >= 0) {
        sockaddr_storage sa {};
        socklen_t len = sizeof sa;
        const int fd = ::accept4(
            listenFd_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors or memory: give the connections a moment to end.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                pauseAccepting();
            return;
        }
        if (!state_.admitConnection(fd) && !(shedIdle() && state_.admitConnection(fd))) {
            refuse(fd);
            continue;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        LoopConnection* c = add(fd, peerOf(sa, len));
        if (!c) continue;
        c->deadline = Clock::now() + state_.timeouts().head;
        if (!epollAdd(epollFd_, fd, EPOLLIN | EPOLLONESHOT, c->id)) close(*c);
    }
}

// The kept connection idle the longest makes room for a new one.
bool ConnectionLoop::shedIdle() {
    if (idle_.empty()) return false;
    LoopConnection* c = find(idle_.front());
    if (!c) {
        idle_.pop_front();
        return true;
    }
    close(*c);
    return true;
}

// With every connection busy, a new one is told so before it is closed.
void ConnectionLoop::refuse(int fd) {
    const std::string bytes
        = replyBytes(replyPlain(503, "HttpListener: too many open connections", true), true, false);
    [[maybe_unused]] const ssize_t sent
        = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    // A request already received would turn the close into a reset, which may lose the reply.
    drainSocket(fd);
    ::close(fd);
}

void ConnectionLoop::watch(LoopConnection& c, unsigned events) {
    epoll_event ev {};
    ev.events = events | EPOLLONESHOT;
    ev.data.u64 = c.id;
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &ev);
}

void ConnectionLoop::waitForRequest(LoopConnection& c) {
    if (c.ended) return close(c);
    // A new connection keeps the deadline of its head, taken from its accept.
    if (c.served) enterIdle(c);
    watch(c, EPOLLIN);
}

void ConnectionLoop::enterIdle(LoopConnection& c) {
    if (c.phase == LoopConnection::Phase::Idle) return;
    c.phase = LoopConnection::Phase::Idle;
    c.deadline = Clock::now() + state_.timeouts().idle;
    idle_.push_back(c.id);
    c.idlePos = std::prev(idle_.end());
}

void ConnectionLoop::leaveIdle(LoopConnection& c) {
    if (c.phase != LoopConnection::Phase::Idle) return;
    idle_.erase(c.idlePos);
}

// After a reply that ends a connection the client may still be sending (a body that was not
// read); closing with unread bytes would reset the connection and could lose the reply before
// the client reads it. So the sending side is shut, and what still comes is read and dropped
// for a short while.
void ConnectionLoop::linger(LoopConnection& c) {
    ::shutdown(c.fd, SHUT_WR);
    leaveIdle(c);
    c.phase = LoopConnection::Phase::Lingering;
    c.deadline = Clock::now() + kLinger;
    c.in.clear();
    c.pending.reset();
    watch(c, EPOLLIN);
}

void ConnectionLoop::close(LoopConnection& c) {
    // A handler that holds the ticket still posts it: it is kept until then.
    if (c.ticketOut && !withdraw(c)) orphans_.emplace(c.ticket.get(), std::move(c.ticket));
    leaveIdle(c);
    endExchange(c);
    const int fd = c.fd;
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    state_.dropConnection(fd);
    ::close(fd);
    connections_.erase(c.id);
}

void ConnectionLoop::toThread(LoopConnection& c) {
    const int fd = c.fd;
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    leaveIdle(c);
    std::string peer = c.peer;
    std::string in = std::move(c.in);
    connections_.erase(c.id);
    const GiveBack back = [this](int f, std::string p, std::string b) {
        return adopt(f, std::move(p), std::move(b));
    };
    if (!serveOnThread(state_, fd, std::move(peer), std::move(in), back)) {
        state_.dropConnection(fd);
        ::close(fd);
    }
}

void ConnectionLoop::sweep() {
    const Clock::time_point now = Clock::now();
    std::vector<uint64_t> due;
    for (auto& [id, c] : connections_)
        if (c->phase != LoopConnection::Phase::Waiting && now >= c->deadline) due.push_back(id);
    for (uint64_t id : due)
        if (LoopConnection* c = find(id)) timedOut(*c);
}

// A body that stops coming is a body that cannot be read; anything else just closes.
void ConnectionLoop::timedOut(LoopConnection& c) {
    if (c.phase != LoopConnection::Phase::Body) return close(c);
    respond(c, unreadableBody("timed out"), false, false, 1);
}

} // namespace orvek::services
