// The event loop's connections: accepting them (within the limit, shedding idle kept connections
// first and refusing with 503 when none is idle), what each waits for, the idle list, the
// time-outs, the lingering close, and the hand-over to a connection thread.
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

// How long a closing connection reads and drops what its client still sends.
constexpr auto kLinger = std::chrono::seconds(2);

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

// The connection leaves the loop for as long as its thread serves it. When no thread can be
// made (the process out of threads or of room for their stacks), the request is answered 503
// and the connection closes, since the rest of its body is not read.
void ConnectionLoop::toThread(LoopConnection& c) {
    const int fd = c.fd;
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    const GiveBack back = [this](int f, std::string p, std::string b) {
        return adopt(f, std::move(p), std::move(b));
    };
    if (Error e = threads_->serve(state_, fd, c.peer, std::move(c.in), back)) {
        c.in.clear();
        if (!epollAdd(epollFd_, fd, EPOLLONESHOT, c.id)) return close(c);
        respond(c, replyPlain(503, "HttpListener: " + e->text(), true), false, false, 1);
        return;
    }
    leaveIdle(c);
    connections_.erase(c.id);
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
