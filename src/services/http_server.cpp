// The daemon's life: the listening socket we open (so its errors are ours), the daemon with a
// thread per connection, the per-request context that carries the raw target, and the stop.
#include "services/http_server.h"

#include "kernel/collector_gate.h"
#include "services/http_listener.h"
#include "services/serve_road.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvek::services {

namespace {

constexpr size_t kConnectionStack = size_t {1} << 20;

struct ListenSocket {
    int fd = -1;
    bool v6 = false;
};

// "host:port" with an IPv6 literal in brackets; the host is a literal or a name.
Outcome<ListenSocket> openListenSocket(std::string_view address) {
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
        } else if (::listen(fd, 128) != 0) {
            why = std::string("listen: ") + std::strerror(errno);
        } else {
            const bool v6 = ai->ai_family == AF_INET6;
            freeaddrinfo(found);
            return ListenSocket {fd, v6};
        }
        close(fd);
    }
    freeaddrinfo(found);
    return errorf("listen tcp %s: %s", address, why);
}

// A Content-Length beyond the limit, so the body need not be read at all.
bool declaredTooLarge(MHD_Connection* c) {
    const char* len = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length");
    if (!len) return false;
    uint64_t n = 0;
    const char* end = len + std::strlen(len);
    auto [p, ec] = std::from_chars(len, end, n);
    return ec == std::errc::result_out_of_range || (ec == std::errc() && n > kMaxRequestBody);
}

} // namespace

// The daemon's callbacks; they reach the server's private counters.
struct ServerCallbacks {
    static void* onUri(void* cls, const char* uri, MHD_Connection*) {
        auto* s = static_cast<HttpServer*>(cls);
        {
            std::lock_guard lock(s->mu_);
            s->active_++;
        }
        auto* x = new Exchange;
        x->target = uri ? uri : "";
        return x;
    }

    static void onCompleted(void* cls, MHD_Connection*, void** ctx, MHD_RequestTerminationCode) {
        auto* s = static_cast<HttpServer*>(cls);
        delete static_cast<Exchange*>(*ctx);
        *ctx = nullptr;
        std::lock_guard lock(s->mu_);
        s->active_--;
        s->cv_.notify_all();
    }

    static MHD_Result onAccess(void* cls, MHD_Connection* c, const char*, const char* method,
        const char*, const char* upload, size_t* uploadSize, void** ctx) {
        auto& s = *static_cast<HttpServer*>(cls);
        auto* x = static_cast<Exchange*>(*ctx);
        if (!x) return MHD_NO;
        try {
            if (!x->started) {
                x->started = true;
                if (s.stopping()) return replyPlain(c, 503, kStoppingText, true);
                if (declaredTooLarge(c))
                    return replyPlain(c, 413, "HttpListener: request body too large", true);
                return MHD_YES;
            }
            if (*uploadSize != 0) {
                if (!x->tooLarge && x->body.size() + *uploadSize <= kMaxRequestBody) {
                    x->body.insert(x->body.end(), upload, upload + *uploadSize);
                } else {
                    x->tooLarge = true;
                    std::vector<uint8_t>().swap(x->body);
                }
                *uploadSize = 0;
                return MHD_YES;
            }
            if (x->tooLarge)
                return replyPlain(c, 413, "HttpListener: request body too large", true);
            return serveExchange(s, c, method, *x);
        } catch (const std::exception& e) {
            return replyPlain(c, 500, std::string("HttpListener: ") + e.what(), true);
        }
    }
};

Outcome<std::shared_ptr<HttpServer>> HttpServer::start(
    Ref<HttpListener> listener, std::string_view address, unsigned idleTimeoutS) {
    Outcome<ListenSocket> sock = openListenSocket(address);
    if (!sock) return sock.error();
    std::shared_ptr<HttpServer> s(new HttpServer(std::move(listener), sock.value().fd));
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL
        | MHD_USE_ITC;
    if (sock.value().v6) flags |= MHD_USE_IPv6;
    s->daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &ServerCallbacks::onAccess, s.get(),
        MHD_OPTION_LISTEN_SOCKET, s->fd_, MHD_OPTION_URI_LOG_CALLBACK, &ServerCallbacks::onUri,
        s.get(), MHD_OPTION_NOTIFY_COMPLETED, &ServerCallbacks::onCompleted, s.get(),
        MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_CONNECTION_TIMEOUT, idleTimeoutS,
        MHD_OPTION_THREAD_STACK_SIZE, kConnectionStack, MHD_OPTION_END);
    if (!s->daemon_) return errorf("listen tcp %s: the server did not start", address);
    std::weak_ptr<HttpServer> weak = s;
    s->exitHook_ = addAtExit([weak] {
        if (auto live = weak.lock()) live->stopNow();
    });
    return s;
}

HttpServer::HttpServer(Ref<HttpListener> listener, int fd)
    : listener_(std::move(listener))
    , fd_(fd) { }

HttpServer::~HttpServer() {
    stopNow();
    if (fd_ >= 0) close(fd_);
}

bool HttpServer::stopping() const {
    std::lock_guard lock(mu_);
    return stopping_;
}

int32_t HttpServer::activeExchanges() const {
    std::lock_guard lock(mu_);
    return active_;
}

// The listening run waits here until the end; the handlers run on their own pips.
bool HttpServer::waitForStop(std::stop_token st) {
    const StoppedWait stopped;
    std::unique_lock lock(mu_);
    return cv_.wait(lock, st, [this] { return stopping_; });
}

// Stops accepting: the daemon gives the listening socket back, and closing it refuses new
// connections at once.
void HttpServer::beginStop() noexcept {
    std::lock_guard end(endMu_);
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        stopping_ = true;
        cv_.notify_all();
    }
    if (daemon_) {
        const MHD_socket fd = MHD_quiesce_daemon(daemon_);
        if (fd != MHD_INVALID_SOCKET) fd_ = fd;
    }
    if (fd_ >= 0) close(std::exchange(fd_, -1));
}

bool HttpServer::waitIdle(std::chrono::steady_clock::time_point deadline, std::stop_token st) {
    const StoppedWait stopped;
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, st, deadline, [this] { return active_ == 0; });
}

// Threads still waiting are released first and given a moment to answer their clients: the
// daemon's stop closes every connection at once and joins its thread.
void HttpServer::endDaemon() noexcept {
    cancel_.request_stop();
    waitIdle(std::chrono::steady_clock::now() + kReleaseGrace, {});
    std::lock_guard end(endMu_);
    if (ended_) return;
    ended_ = true;
    if (daemon_) {
        // Joins the connection threads; what the daemon's callbacks may do on this thread
        // meanwhile (an exchange's bytes freed, the count of active ones) touches no value.
        const StoppedWait stopped;
        MHD_stop_daemon(std::exchange(daemon_, nullptr));
    }
    removeAtExit(exitHook_);
}

Error HttpServer::shutdown(std::chrono::milliseconds limit, std::stop_token st) {
    beginStop();
    const bool idle = waitIdle(std::chrono::steady_clock::now() + limit, st);
    endDaemon();
    if (idle) return nullptr;
    return makeError("HttpListener.shutdown: time limit exceeded with exchanges still active");
}

void HttpServer::stopNow() noexcept {
    beginStop();
    endDaemon();
}

} // namespace orvek::services
