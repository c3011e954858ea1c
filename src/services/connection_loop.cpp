// The event loop of the server: accepting, reading requests off non-blocking sockets, handing
// their jobs over with the connection as the receiver of the reply, writing what the loop
// answers itself, lingering closes and idle time-outs; and the way handlers' threads give a
// connection back.
#include "services/connection_loop.h"

#include "kernel/format.h"
#include "services/http_serve_job.h"
#include "services/serve_road.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvek::services {

namespace {

using Clock = std::chrono::steady_clock;

// How long a closing connection reads and drops what its client still sends.
constexpr auto kLinger = std::chrono::seconds(2);
// How often the time-outs are looked at; an idle connection closes this much late at most.
constexpr auto kSweepEvery = std::chrono::milliseconds(250);
// What one wake-up reads from a connection before it serves what it has: the rest of a long
// run of pipelined requests waits in the socket.
constexpr size_t kReadShare = size_t {256} << 10;
// How long the loop waits for room in a route's full pipe before a thread takes the request.
constexpr auto kRoomWait = std::chrono::milliseconds(2);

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

enum class Sent : uint8_t { Done, Blocked, Broken };

} // namespace

// One connection of the loop. The loop thread owns it, except while its job is in a handler's
// hands (Waiting): then the thread that pushes or closes the reply pipe (or the stop, which
// withdraws the receiver) owns it until it sets the phase back and re-arms the socket, or
// posts it to the loop.
struct LoopConnection final : PipeReceiver {
    enum class Phase : uint8_t { Reading, Waiting, Writing, Lingering };
    // What the loop does with a connection posted to it.
    enum class Next : uint8_t { Serve, Write, Linger, Close };

    LoopConnection(ConnectionLoop& l, int f, std::string p)
        : loop(l)
        , fd(f)
        , peer(std::move(p)) { }

    void received(Value) noexcept override { loop.replied(*this, true); }
    void closed() noexcept override { loop.replied(*this, false); }

    ConnectionLoop& loop;
    const int fd;
    const std::string peer;
    // Read and not yet used.
    std::string in;
    // The client's end of the stream was read.
    bool ended = false;
    // The reply being written, and how much of it is out.
    std::string out;
    size_t outAt = 0;
    bool closeAfter = false;
    std::atomic<Phase> phase {Phase::Reading};
    Next next = Next::Serve;
    Clock::time_point deadline;
    // The exchange a handler holds: its job, its reply pipe (kept until the next request, so
    // that the stop can withdraw from it while the phase is Waiting) and how to answer.
    Ref<HttpServeJob> job;
    Ref<Pipe> replyPipe;
    bool headRequest = false;
    bool keepAlive = true;
    int minor = 1;
};

namespace {

// The reply pipe of the connection's last job, when nothing but the connection holds it any
// more and it is as new (open and empty): a pipe nobody else can reach serves the next job as
// well as a new one, without the cost of making one for every request.
Ref<Pipe> reusableReplyPipe(const LoopConnection& c) {
    const Ref<Pipe>& p = c.replyPipe;
    if (!p || p->refCount() != 1 || p->isClosed() || p->len() != 0) return nullptr;
    return p;
}

Sent sendSome(LoopConnection& c) {
    while (c.outAt < c.out.size()) {
        const ssize_t n
            = ::send(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt, MSG_NOSIGNAL);
        if (n > 0) {
            c.outAt += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::Blocked;
        return Sent::Broken;
    }
    c.outAt = 0;
    // A large reply does not keep its memory for the rest of the connection.
    if (c.out.capacity() > kLoopBody)
        std::string().swap(c.out);
    else
        c.out.clear();
    return Sent::Done;
}

// The sentinels of the epoll data beside connections.
void* const kListenTag = nullptr;

} // namespace

Outcome<std::unique_ptr<ConnectionLoop>> ConnectionLoop::start(HttpServer& server, int listenFd) {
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
    std::unique_ptr<ConnectionLoop> loop(new ConnectionLoop(server, listenFd, ep, wake));
    epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.ptr = kListenTag;
    epoll_ctl(ep, EPOLL_CTL_ADD, listenFd, &ev);
    ev.data.ptr = &loop->posted_;
    epoll_ctl(ep, EPOLL_CTL_ADD, wake, &ev);
    try {
        loop->thread_ = std::thread([raw = loop.get()] { raw->run(); });
    } catch (const std::system_error& e) {
        loop->running_ = false;
        return errorf("%s", e.what());
    }
    return loop;
}

ConnectionLoop::ConnectionLoop(HttpServer& server, int listenFd, int epollFd, int wakeFd)
    : server_(server)
    , listenFd_(listenFd)
    , epollFd_(epollFd)
    , wakeFd_(wakeFd) { }

ConnectionLoop::~ConnectionLoop() {
    if (thread_.joinable()) {
        releaseWaiting();
        end();
    }
    for (auto& [fd, c] : connections_) {
        server_.dropConnection(fd);
        ::close(fd);
    }
    if (listenFd_ >= 0) ::close(listenFd_);
    ::close(epollFd_);
    ::close(wakeFd_);
}

void ConnectionLoop::wake() noexcept {
    const uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) { }
}

void ConnectionLoop::post(LoopConnection& c) {
    {
        std::lock_guard lock(mu_);
        posted_.push_back(&c);
    }
    wake();
}

void ConnectionLoop::stopAccepting() {
    std::unique_lock lock(mu_);
    stopAccepting_ = true;
    if (!running_) return;
    lock.unlock();
    wake();
    lock.lock();
    cv_.wait(lock, [this] { return !accepting_ || !running_; });
}

void ConnectionLoop::releaseWaiting() {
    std::vector<LoopConnection*> released;
    {
        std::lock_guard lock(mu_);
        released_ = true;
        for (LoopConnection* c : waiting_)
            if (c->replyPipe->withdrawReceiver(c)) released.push_back(c);
        for (LoopConnection* c : released)
            waiting_.erase(c);
    }
    for (LoopConnection* c : released) {
        c->job = nullptr;
        c->out = replyBytes(replyPlain(503, kStoppingText, true), true, c->headRequest);
        c->closeAfter = true;
        c->next = LoopConnection::Next::Write;
        server_.exchangeEnds();
        post(*c);
    }
    std::lock_guard lock(mu_);
    cv_.notify_all();
}

void ConnectionLoop::end() {
    {
        std::unique_lock lock(mu_);
        // Each receiver still in the waiting set is being run by a handler: it is quick.
        cv_.wait(lock, [this] { return waiting_.empty(); });
        ending_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
}

// The reply pipe of the connection's job got its value or its close, on the thread that gave
// it: the reply is written from here as far as the socket takes it, and the connection goes
// back to the loop.
void ConnectionLoop::replied(LoopConnection& c, bool answered) noexcept {
    const bool stopping = server_.stopping();
    bool broken = false;
    try {
        Reply r = replyOfJob(*c.job, answered, stopping);
        c.closeAfter = settleConnection(r, c.keepAlive, c.minor, stopping);
        c.out = replyBytes(r, c.closeAfter, c.headRequest);
        c.outAt = 0;
    } catch (...) {
        // Out of memory for the reply: the connection closes without one.
        broken = true;
    }
    Ref<HttpServeJob> job = std::move(c.job);
    const Sent sent = broken ? Sent::Broken : sendSome(c);
    server_.exchangeEnds();
    const bool rearm = sent == Sent::Done && !c.closeAfter && c.in.empty() && !c.ended;
    if (rearm) {
        c.deadline = Clock::now() + std::chrono::seconds(server_.idleTimeoutS());
        watch(c, EPOLLIN);
        // Only after the socket is armed: the loop that sees the phase sees all this thread
        // did with the connection, the arming included.
        c.phase.store(LoopConnection::Phase::Reading, std::memory_order_release);
    } else {
        c.next = sent == Sent::Broken ? LoopConnection::Next::Close
            : sent == Sent::Blocked   ? LoopConnection::Next::Write
            : c.closeAfter            ? LoopConnection::Next::Linger
                                      : LoopConnection::Next::Serve;
    }
    // Under the lock, so that the loop's end, which waits for the waiting set to empty, cannot
    // pass before this thread is done with the loop.
    std::lock_guard lock(mu_);
    if (!rearm) {
        posted_.push_back(&c);
        wake();
    }
    waiting_.erase(&c);
    cv_.notify_all();
}

void ConnectionLoop::watch(LoopConnection& c, unsigned events) {
    epoll_event ev {};
    ev.events = events | EPOLLONESHOT;
    ev.data.ptr = &c;
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &ev);
}

void ConnectionLoop::run() {
    ::pthread_setname_np(::pthread_self(), "http loop");
    epoll_event events[64];
    for (;;) {
        const bool timed = !connections_.empty() || acceptPaused_;
        const int timeout = !unsettled_.empty() ? 1
            : acceptPaused_                     ? 10
            : timed                             ? static_cast<int>(kSweepEvery.count())
                                                : -1;
        const int n = epoll_wait(epollFd_, events, 64, timeout);
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n; i++) {
            void* tag = events[i].data.ptr;
            if (tag == kListenTag) {
                accept();
                continue;
            }
            if (tag == &posted_) {
                uint64_t count;
                while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) { }
                continue;
            }
            auto& c = *static_cast<LoopConnection*>(tag);
            switch (c.phase.load(std::memory_order_acquire)) {
            case LoopConnection::Phase::Reading:
                readable(c);
                break;
            case LoopConnection::Phase::Writing:
                writable(c);
                break;
            case LoopConnection::Phase::Lingering: {
                char sink[16384];
                ssize_t got;
                while ((got = ::recv(c.fd, sink, sizeof sink, 0)) > 0) { }
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                    watch(c, EPOLLIN);
                else
                    close(c);
                break;
            }
            case LoopConnection::Phase::Waiting:
                // Armed by a handler's thread that has not set the phase yet: a moment later.
                unsettled_.push_back(&c);
                break;
            }
        }
        settle();
        // Read before the posts are taken, so that what was posted before the end was asked
        // for (the stop's 503s among it) is written before the loop lets its connections go.
        bool ending;
        {
            std::lock_guard lock(mu_);
            ending = ending_;
        }
        takePosted();
        if (ending) break;
        if (acceptPaused_ && Clock::now() >= acceptPausedUntil_) {
            acceptPaused_ = false;
            if (listenFd_ >= 0) {
                epoll_event ev {};
                ev.events = EPOLLIN;
                ev.data.ptr = kListenTag;
                epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &ev);
            }
        }
        if (timed && Clock::now() >= nextSweep_) {
            sweep();
            nextSweep_ = Clock::now() + kSweepEvery;
        }
    }
    for (auto& [fd, c] : connections_) {
        server_.dropConnection(fd);
        ::close(fd);
    }
    connections_.clear();
    std::lock_guard lock(mu_);
    for (const Adopted& a : adopted_) {
        server_.dropConnection(a.fd);
        ::close(a.fd);
    }
    adopted_.clear();
    if (listenFd_ >= 0) ::close(std::exchange(listenFd_, -1));
    accepting_ = false;
    running_ = false;
    cv_.notify_all();
}

bool ConnectionLoop::adopt(int fd, std::string peer, std::string buffered) {
    std::lock_guard lock(mu_);
    if (ending_ || !running_) return false;
    adopted_.push_back({fd, std::move(peer), std::move(buffered)});
    wake();
    return true;
}

void ConnectionLoop::settle() {
    if (unsettled_.empty()) return;
    std::vector<LoopConnection*> waiting;
    for (LoopConnection* c : std::exchange(unsettled_, {})) {
        if (c->phase.load(std::memory_order_acquire) == LoopConnection::Phase::Reading)
            readable(*c);
        else
            waiting.push_back(c);
    }
    unsettled_ = std::move(waiting);
}

void ConnectionLoop::takePosted() {
    std::vector<LoopConnection*> posted;
    std::vector<Adopted> adopted;
    bool stop;
    {
        std::lock_guard lock(mu_);
        posted.swap(posted_);
        adopted.swap(adopted_);
        stop = stopAccepting_ && accepting_;
    }
    for (Adopted& a : adopted) {
        const int flags = fcntl(a.fd, F_GETFL);
        LoopConnection* c = nullptr;
        try {
            if (flags >= 0 && fcntl(a.fd, F_SETFL, flags | O_NONBLOCK) == 0) {
                auto owned = std::make_unique<LoopConnection>(*this, a.fd, std::move(a.peer));
                c = owned.get();
                connections_.emplace(a.fd, std::move(owned));
            }
        } catch (const std::bad_alloc&) {
        }
        epoll_event ev {};
        // Armed for nothing yet: serving what came with it arms it.
        ev.events = EPOLLONESHOT;
        ev.data.ptr = c;
        if (!c || epoll_ctl(epollFd_, EPOLL_CTL_ADD, a.fd, &ev) != 0) {
            if (c) connections_.erase(a.fd);
            server_.dropConnection(a.fd);
            ::close(a.fd);
            continue;
        }
        c->in = std::move(a.buffered);
        serveInput(*c);
    }
    if (stop) {
        if (listenFd_ >= 0) {
            epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
            ::close(std::exchange(listenFd_, -1));
        }
        {
            std::lock_guard lock(mu_);
            accepting_ = false;
        }
        cv_.notify_all();
    }
    for (LoopConnection* c : posted) {
        switch (c->next) {
        case LoopConnection::Next::Serve:
            c->phase.store(LoopConnection::Phase::Reading, std::memory_order_relaxed);
            serveInput(*c);
            break;
        case LoopConnection::Next::Write:
            c->phase.store(LoopConnection::Phase::Writing, std::memory_order_relaxed);
            c->deadline = Clock::now() + std::chrono::seconds(server_.idleTimeoutS());
            writable(*c);
            break;
        case LoopConnection::Next::Linger:
            linger(*c);
            break;
        case LoopConnection::Next::Close:
            close(*c);
            break;
        }
    }
}

void ConnectionLoop::pauseAccepting() {
    acceptPaused_ = true;
    acceptPausedUntil_ = Clock::now() + std::chrono::milliseconds(10);
    epoll_event ev {};
    ev.data.ptr = kListenTag;
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &ev);
}

void ConnectionLoop::accept() {
    for (;;) {
        sockaddr_storage sa {};
        socklen_t len = sizeof sa;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len,
            SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors or memory: give the connections a moment to end.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                pauseAccepting();
            return;
        }
        if (!server_.admitConnection(fd)) {
            ::close(fd);
            continue;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        LoopConnection* c;
        try {
            auto owned = std::make_unique<LoopConnection>(*this, fd, peerOf(sa, len));
            c = owned.get();
            connections_.emplace(fd, std::move(owned));
        } catch (const std::bad_alloc&) {
            server_.dropConnection(fd);
            ::close(fd);
            continue;
        }
        c->deadline = Clock::now() + std::chrono::seconds(server_.idleTimeoutS());
        epoll_event ev {};
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.ptr = c;
        if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) close(*c);
    }
}

void ConnectionLoop::readable(LoopConnection& c) {
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            c.in.append(chunk, static_cast<size_t>(n));
            if (static_cast<size_t>(n) < sizeof chunk || c.in.size() >= kReadShare) break;
            continue;
        }
        if (n == 0) {
            c.ended = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return close(c);
    }
    serveInput(c);
}

void ConnectionLoop::waitForInput(LoopConnection& c) {
    if (c.ended) return close(c);
    c.phase.store(LoopConnection::Phase::Reading, std::memory_order_relaxed);
    c.deadline = Clock::now() + std::chrono::seconds(server_.idleTimeoutS());
    watch(c, EPOLLIN);
}

void ConnectionLoop::serveInput(LoopConnection& c) {
    for (;;) {
        HeadScan scan = scanRequestHead(c.in);
        if (scan.refusal) {
            respond(c, std::move(*scan.refusal), false, false, 1);
            return;
        }
        if (scan.length == 0) return waitForInput(c);
        RequestHead head;
        if (HeadVerdict v
            = parseRequestHead(std::string_view(c.in).substr(0, scan.length), head)) {
            c.in.erase(0, scan.length);
            respond(c, replyPlain(v.status, v.why, true), false, false, 1);
            return;
        }
        // A request with waits of its own goes to a thread, which reads it again from its
        // first byte.
        if (head.chunked || head.expectContinue || head.lengthOverflows
            || head.contentLength > kLoopBody)
            return toThread(c);
        const size_t whole = scan.length + static_cast<size_t>(head.contentLength);
        if (c.in.size() < whole) return waitForInput(c);
        const bool headRequest = head.method == "HEAD";
        const bool keepAlive = head.keepAlive;
        const int minor = head.minor;
        std::string request = c.in.substr(0, whole);
        c.in.erase(0, whole);

        server_.exchangeBegins();
        std::variant<Reply, Handover> routed;
        if (server_.stopping()) {
            routed = replyPlain(503, kStoppingText, true);
        } else {
            Exchange x;
            x.head = std::move(head);
            x.remoteAddr = c.peer;
            x.body.assign(request.begin() + static_cast<ptrdiff_t>(scan.length), request.end());
            try {
                routed = routeExchange(server_, x, reusableReplyPipe(c));
            } catch (const std::exception& e) {
                routed = replyPlain(500, std::string("HttpListener: ") + e.what(), true);
            }
        }
        if (Reply* r = std::get_if<Reply>(&routed)) {
            server_.exchangeEnds();
            if (!respond(c, std::move(*r), headRequest, keepAlive, minor)) return;
            continue;
        }

        Handover& h = std::get<Handover>(routed);
        c.job = h.job;
        c.replyPipe = h.job->reply;
        c.headRequest = headRequest;
        c.keepAlive = keepAlive;
        c.minor = minor;
        c.phase.store(LoopConnection::Phase::Waiting, std::memory_order_relaxed);
        c.replyPipe->setReceiver(&c);
        bool released;
        {
            std::lock_guard lock(mu_);
            released = released_;
            if (!released) waiting_.insert(&c);
        }
        QueueStatus pushed = QueueStatus::Cancelled;
        if (!released) {
            Value job = Value::of(h.job);
            // A full pipe usually has room again within microseconds; past a moment, the
            // wait is a thread's.
            pushed = h.requestPipe->tryPush(job, kRoomWait);
            // From here the connection is the handler's: it may be answered already.
            if (pushed == QueueStatus::Ok) return;
            std::lock_guard lock(mu_);
            // Not there: the stop took the connection meanwhile and answers it.
            if (waiting_.erase(&c) == 0) return;
        }
        c.replyPipe->withdrawReceiver(&c);
        c.job = nullptr;
        c.phase.store(LoopConnection::Phase::Reading, std::memory_order_relaxed);
        server_.exchangeEnds();
        switch (pushed) {
        case QueueStatus::WouldBlock:
            // The route's pipe is full: a thread of its own waits for room.
            c.in.insert(0, request);
            return toThread(c);
        case QueueStatus::Closed:
            // A closed request pipe abandons the exchange.
            return close(c);
        default:
            if (!respond(c, replyPlain(503, kStoppingText, true), headRequest, keepAlive, minor))
                return;
            continue;
        }
    }
}

bool ConnectionLoop::respond(
    LoopConnection& c, Reply&& r, bool headRequest, bool keepAlive, int minor) {
    c.closeAfter = settleConnection(r, keepAlive, minor, server_.stopping());
    c.out = replyBytes(r, c.closeAfter, headRequest);
    c.outAt = 0;
    switch (sendSome(c)) {
    case Sent::Done:
        if (c.closeAfter) {
            linger(c);
            return false;
        }
        return true;
    case Sent::Blocked:
        c.phase.store(LoopConnection::Phase::Writing, std::memory_order_relaxed);
        c.deadline = Clock::now() + std::chrono::seconds(server_.idleTimeoutS());
        watch(c, EPOLLOUT);
        return false;
    case Sent::Broken:
        close(c);
        return false;
    }
    return false;
}

void ConnectionLoop::writable(LoopConnection& c) {
    const size_t before = c.outAt;
    switch (sendSome(c)) {
    case Sent::Done:
        c.phase.store(LoopConnection::Phase::Reading, std::memory_order_relaxed);
        if (c.closeAfter) return linger(c);
        return serveInput(c);
    case Sent::Blocked:
        if (c.outAt != before)
            c.deadline = Clock::now() + std::chrono::seconds(server_.idleTimeoutS());
        return watch(c, EPOLLOUT);
    case Sent::Broken:
        return close(c);
    }
}

// After a reply that ends the connection the client may still be sending (a body that was not
// read); closing with unread bytes would reset the connection and could lose the reply before
// the client reads it. So the sending side is shut, and what still comes is read and dropped
// for a short while.
void ConnectionLoop::linger(LoopConnection& c) {
    ::shutdown(c.fd, SHUT_WR);
    c.phase.store(LoopConnection::Phase::Lingering, std::memory_order_relaxed);
    c.deadline = Clock::now() + kLinger;
    c.in.clear();
    watch(c, EPOLLIN);
}

void ConnectionLoop::close(LoopConnection& c) {
    const int fd = c.fd;
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    server_.dropConnection(fd);
    ::close(fd);
    connections_.erase(fd);
}

void ConnectionLoop::toThread(LoopConnection& c) {
    const int fd = c.fd;
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    auto it = connections_.find(fd);
    std::unique_ptr<LoopConnection> owned = std::move(it->second);
    connections_.erase(it);
    if (!server_.serveOnThread(fd, c.peer, std::move(c.in))) {
        server_.dropConnection(fd);
        ::close(fd);
    }
}

void ConnectionLoop::sweep() {
    const Clock::time_point now = Clock::now();
    std::vector<LoopConnection*> due;
    for (auto& [fd, c] : connections_) {
        if (c->phase.load(std::memory_order_acquire) == LoopConnection::Phase::Waiting) continue;
        if (now >= c->deadline) due.push_back(c.get());
    }
    for (LoopConnection* c : due)
        close(*c);
}

} // namespace orvek::services
