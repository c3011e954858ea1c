// The event loop's connections: accepting them (within the limit, shedding idle kept connections
// first and refusing with 503 when none is idle), what each waits for, the idle list, the
// time-outs, the lingering close, the end of a connection whose step failed, and the hand-over
// to a connection thread.
#include "services/connection_loop.h"

#include "services/connection_thread.h"
#include "services/loop_connection.h"
#include "services/serve_road.h"

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvek::services {

namespace {

using Clock = std::chrono::steady_clock;

// Refused connections that may linger at the same time; past them a refused one is closed at
// once, so that a flood of clients does not take the descriptors the limit keeps for the rest of
// the process.
constexpr int32_t kMostRefusedLingering = 16;

// The refusal of a connection past the limit, fixed bytes that need no memory.
constexpr std::string_view kTooManyReply
    = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "X-Content-Type-Options: nosniff\r\nContent-Length: 40\r\nConnection: close\r\n\r\n"
      "HttpListener: too many open connections\n";
static_assert(kTooManyReply.size() - kTooManyReply.find("\r\n\r\n") - 4 == 40);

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

} // namespace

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
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        admit(fd, sa, len);
    }
}

// Without memory for its count or its record a new connection is answered at once: it cannot
// linger without a record.
void ConnectionLoop::admit(int fd, const sockaddr_storage& sa, socklen_t len) {
    bool admitted = false;
    try {
        admitted = state_.admitConnection(fd) || (shedIdle() && state_.admitConnection(fd));
    } catch (const std::bad_alloc&) {
        return closeAtOnce(fd, kOutOfMemoryReply);
    }
    if (!admitted) return refuse(fd);
    LoopConnection* c = nullptr;
    try {
        c = &add(fd, peerOf(sa, len));
    } catch (const std::bad_alloc&) {
        state_.dropConnection(fd);
        return closeAtOnce(fd, kOutOfMemoryReply);
    }
    c->deadline = Clock::now() + state_.timeouts().head;
    if (!epollAdd(epollFd_, fd, EPOLLIN | EPOLLONESHOT, c->id)) close(*c);
}

// The kept connection idle the longest makes room for a new one.
bool ConnectionLoop::shedIdle() {
    if (!idleFirst_) return false;
    close(*idleFirst_);
    return true;
}

// With every connection busy, a new one is told so before it is closed, and lingers as every
// connection answered early does while few refused ones linger.
void ConnectionLoop::refuse(int fd) {
    LoopConnection* c = nullptr;
    if (refusedLingering_ < kMostRefusedLingering) {
        try {
            c = &add(fd, {});
        } catch (const std::bad_alloc&) { }
    }
    if (!c) return closeAtOnce(fd, kTooManyReply);
    c->admitted = false;
    refusedLingering_++;
    if (!epollAdd(epollFd_, fd, EPOLLONESHOT, c->id)) return close(*c);
    respondFixed(*c, kTooManyReply);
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
    c.idlePrev = idleLast_;
    c.idleNext = nullptr;
    (idleLast_ ? idleLast_->idleNext : idleFirst_) = &c;
    idleLast_ = &c;
    c.phase = LoopConnection::Phase::Idle;
    c.deadline = Clock::now() + state_.timeouts().idle;
}

void ConnectionLoop::leaveIdle(LoopConnection& c) {
    if (c.phase != LoopConnection::Phase::Idle) return;
    (c.idlePrev ? c.idlePrev->idleNext : idleFirst_) = c.idleNext;
    (c.idleNext ? c.idleNext->idlePrev : idleLast_) = c.idlePrev;
    c.idlePrev = c.idleNext = nullptr;
}

// After a reply that ends a connection the client may still be sending (a body that was not
// read); closing with unread bytes would reset the connection and could lose the reply before
// the client reads it. So the sending side is shut, and what still comes is read and dropped
// (kLingerQuiet, kLingerMost).
void ConnectionLoop::linger(LoopConnection& c) {
    ::shutdown(c.fd, SHUT_WR);
    leaveIdle(c);
    c.phase = LoopConnection::Phase::Lingering;
    const Clock::time_point now = Clock::now();
    c.lingerEnd = now + kLingerMost;
    c.deadline = now + kLingerQuiet;
    c.in.clear();
    c.pending.reset();
    watch(c, EPOLLIN);
}

void ConnectionLoop::lingered(LoopConnection& c) {
    const ssize_t dropped = drainSocket(c.fd);
    if (dropped < 0) return close(c);
    if (dropped > 0) c.deadline = std::min(Clock::now() + kLingerQuiet, c.lingerEnd);
    watch(c, EPOLLIN);
}

void ConnectionLoop::close(LoopConnection& c) noexcept {
    if (c.ticketOut && !withdraw(c)) orphan(c);
    leaveIdle(c);
    endExchange(c);
    const int fd = c.fd;
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    if (c.admitted)
        state_.dropConnection(fd);
    else
        refusedLingering_--;
    ::close(fd);
    connections_.erase(c.id);
}

void ConnectionLoop::orphan(LoopConnection& c) noexcept {
    c.ticket.release()->orphaned = true;
    c.ticketOut = false;
    c.parkedOn = nullptr;
}

void ConnectionLoop::failed(LoopConnection& c) noexcept {
    // A reply partly written cannot be followed by another.
    if (c.outAt > 0 || c.phase == LoopConnection::Phase::Lingering) return close(c);
    if (c.ticketOut && !withdraw(c)) orphan(c);
    const bool owed = c.requestBegun || c.counted || c.pending || !c.in.empty();
    c.parkedOn = nullptr;
    c.pending.reset();
    c.in.clear();
    c.out.clear();
    if (!owed) return linger(c);
    respondFixed(c, kOutOfMemoryReply);
}

// The connection leaves the loop for as long as its thread serves it, its record kept in the
// hand-over for its return. When no thread can be made (the process out of threads or of room
// for their stacks), the request is answered 503 and the connection ends with the lingering
// close, since the rest of its body is not read.
void ConnectionLoop::toThread(LoopConnection& c) {
    const int fd = c.fd;
    auto handed = std::make_shared<Handed>();
    GiveBack back
        = [this, handed](int, std::string buffered) { return adopt(handed, std::move(buffered)); };
    std::string peer = c.peer;
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    leaveIdle(c);
    handed->record = connections_.extract(c.id);
    Error e;
    try {
        e = threads_->serve(state_, fd, std::move(peer), std::move(c.in), std::move(back));
    } catch (const std::bad_alloc&) {
        if (keep(c, *handed)) throw;
        return;
    }
    if (e && keep(c, *handed))
        respond(c, replyPlain(503, "HttpListener: " + e->text(), true), false, false, 1);
}

// The record goes back where it was, which asks for no memory: the map held it a moment ago.
// False when the connection could not be watched again, and closed.
bool ConnectionLoop::keep(LoopConnection& c, Handed& h) {
    connections_.insert(std::move(h.record));
    c.in.clear();
    if (epollAdd(epollFd_, c.fd, EPOLLONESHOT, c.id)) return true;
    close(c);
    return false;
}

void ConnectionLoop::sweep() {
    const Clock::time_point now = Clock::now();
    for (auto it = connections_.begin(); it != connections_.end();) {
        // The next first: a time-out closes only its own connection.
        LoopConnection& c = *(it++)->second;
        if (c.phase != LoopConnection::Phase::Waiting && now >= c.deadline)
            guarded(c.id, [this, &c] { timedOut(c); });
    }
}

// A body that stops coming is a body that cannot be read; anything else just closes.
void ConnectionLoop::timedOut(LoopConnection& c) {
    if (c.phase != LoopConnection::Phase::Body) return close(c);
    respond(c, unreadableBody("timed out"), false, false, 1);
}

} // namespace orvek::services
