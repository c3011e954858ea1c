// The server's life: the listening socket we open (so its errors are ours), the event loop
// started on it, and the stop.
#include "services/http_server.h"

#include "kernel/collector_gate.h"
#include "services/connection_loop.h"
#include "services/http_listener.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvek::services {

namespace {

// A burst of clients connecting at once waits in the system's queue rather than being turned
// away before the loop accepts it.
constexpr int kListenBacklog = 4096;

// "host:port" with an IPv6 literal in brackets; the host is a literal or a name.
Outcome<int> openListenSocket(std::string_view address) {
    const size_t colon = address.rfind(':');
    std::string host(address.substr(0, colon));
    const std::string port(address.substr(colon + 1));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // The resolver reads a C string and would listen on the address before the byte.
    if (host.find('\0') != std::string::npos)
        return errorf("listen tcp %q: host holds a NUL byte", address);
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
        return errorf("listen tcp %s: %s", address, gai_strerror(rc));
    std::string why = "no address";
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            why = std::string("socket: ") + std::strerror(errno);
            continue;
        }
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            why = std::string("bind: ") + std::strerror(errno);
        } else if (::listen(fd, kListenBacklog) != 0) {
            why = std::string("listen: ") + std::strerror(errno);
        } else {
            freeaddrinfo(found);
            return fd;
        }
        close(fd);
    }
    freeaddrinfo(found);
    return errorf("listen tcp %s: %s", address, why);
}

} // namespace

Outcome<std::shared_ptr<HttpServer>> HttpServer::start(
    Ref<HttpListener> listener, std::string_view address, ServeTimeouts timeouts) {
    Outcome<int> sock = openListenSocket(address);
    if (!sock) return sock.error();
    std::shared_ptr<HttpServer> s(new HttpServer(std::move(listener), timeouts));
    Outcome<std::unique_ptr<ConnectionLoop>> loop = ConnectionLoop::start(s->state_, sock.value());
    if (!loop) return errorf("listen tcp %s: %w", address, loop.error());
    s->loop_ = std::move(loop).value();
    std::weak_ptr<HttpServer> weak = s;
    s->exitHook_ = addAtExit([weak] {
        if (auto live = weak.lock()) live->stopAtExit(live);
    });
    return s;
}

HttpServer::HttpServer(Ref<HttpListener> listener, ServeTimeouts timeouts)
    : state_(std::move(listener), timeouts, connectionLimit()) { }

HttpServer::~HttpServer() {
    stopNow();
    // Before the state the loop's last steps use.
    loop_.reset();
}

// A stop closes the socket just after it begins, on the loop's thread: returning before that
// would let a listen at once after this one find the port still bound.
bool HttpServer::waitForStop(std::stop_token st) {
    if (!state_.waitForStop(std::move(st))) return false;
    loop_->stopAccepting();
    return true;
}

// Stops accepting: closing the socket refuses new connections at once.
bool HttpServer::beginStop(Clock::time_point deadline) noexcept {
    if (!state_.beginStopping() || !loop_) return true;
    return loop_->stopAccepting(deadline);
}

// The exchanges still waiting are released first and given a moment to answer their clients;
// then the loop ends with its connections, every other connection is shut, which ends its
// thread's read or write, and the threads are waited for. No lock is held across these waits,
// so that no other stop, nor the exit hook, waits on one.
bool HttpServer::endConnections(Clock::time_point deadline) noexcept {
    state_.cancel();
    if (loop_ && !loop_->releaseWaiting(deadline)) return false;
    state_.waitIdle(std::min(Clock::now() + kReleaseGrace, deadline), {});
    if (ended_.exchange(true)) return true;
    if (loop_ && !loop_->end(deadline)) return false;
    if (!state_.endConnections(deadline)) return false;
    removeAtExit(exitHook_);
    return true;
}

Error HttpServer::shutdown(std::chrono::milliseconds limit, std::stop_token st) {
    beginStop(ConnectionLoop::kNoDeadline);
    const bool idle = state_.waitIdle(Clock::now() + limit, st);
    endConnections(ConnectionLoop::kNoDeadline);
    if (idle) return nullptr;
    return makeError("HttpListener.shutdown: time limit exceeded with exchanges still active");
}

void HttpServer::stopNow() noexcept {
    beginStop(ConnectionLoop::kNoDeadline);
    endConnections(ConnectionLoop::kNoDeadline);
}

// The process ends whatever is left after the limit; a server whose threads may then still run
// is kept, so that no destructor waits for them.
void HttpServer::stopAtExit(const std::shared_ptr<HttpServer>& self) noexcept {
    const Clock::time_point deadline = Clock::now() + kExitStopLimit;
    if (!beginStop(deadline) || !endConnections(deadline)) keptAtExit_ = self;
}

} // namespace orvek::services
