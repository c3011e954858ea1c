// The server's life: the listening socket we open (so its errors are ours), the connection
// threads that read requests off the wire and write replies where the event loop hands a
// connection over, and the stop.
#include "services/http_server.h"

#include "kernel/collector_gate.h"
#include "kernel/format.h"
#include "services/connection_loop.h"
#include "services/http_header.h"
#include "services/http_listener.h"
#include "services/serve_road.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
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

// The bytes of one connection read but not yet used; a request may arrive in pieces, and the
// next one may come in the same read.
class Wire {
public:
    Wire(int fd, std::string buffered)
        : fd_(fd)
        , buf_(std::move(buffered)) { }

    // Reads more; false at the end of the stream, on an error or at the idle time-out.
    bool fill() {
        char chunk[16384];
        for (;;) {
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                buf_.append(chunk, static_cast<size_t>(n));
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }
    const std::string& buffered() const noexcept { return buf_; }
    std::string take() noexcept { return std::move(buf_); }
    void consume(size_t n) { buf_.erase(0, n); }
    // Takes one line off the front, without its line end; false when the line grows past the
    // limit or the stream ends first.
    bool takeLine(std::string& line, size_t limit) {
        size_t lf;
        while ((lf = buf_.find('\n')) == std::string::npos) {
            if (buf_.size() > limit || !fill()) return false;
        }
        if (lf > limit) return false;
        line.assign(buf_, 0, lf);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        consume(lf + 1);
        return true;
    }

private:
    int fd_;
    std::string buf_;
};

enum class BodyRead { Ok, Malformed, Lost };

// Collects a body up to the limit; past it the bytes are dropped, so the connection stays in
// step with the client for the 413.
struct BodySink {
    std::vector<uint8_t>& body;
    bool tooLarge = false;
    void take(std::string_view bytes) {
        if (tooLarge) return;
        if (body.size() + bytes.size() > kMaxRequestBody) {
            tooLarge = true;
            std::vector<uint8_t>().swap(body);
            return;
        }
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
};

BodyRead readLength(Wire& w, uint64_t left, BodySink& sink) {
    while (left > 0) {
        if (w.buffered().empty() && !w.fill()) return BodyRead::Lost;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, w.buffered().size()));
        sink.take(std::string_view(w.buffered()).substr(0, n));
        w.consume(n);
        left -= n;
    }
    return BodyRead::Ok;
}

// The size of a chunk line, hexadecimal with an optional extension after ";"; -1 when malformed.
int64_t chunkSize(std::string_view line) {
    size_t digits = 0;
    uint64_t size = 0;
    for (; digits < line.size(); digits++) {
        const char c = line[digits];
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            break;
        if (digits == 15) return -1;
        size = size * 16 + static_cast<uint64_t>(v);
    }
    if (digits == 0) return -1;
    std::string_view ext = line.substr(digits);
    while (!ext.empty() && (ext.front() == ' ' || ext.front() == '\t'))
        ext.remove_prefix(1);
    if (!ext.empty() && (ext.front() != ';' || !validHeaderFieldValue(ext))) return -1;
    return static_cast<int64_t>(size);
}

BodyRead readChunks(Wire& w, BodySink& sink) {
    std::string line;
    for (;;) {
        if (!w.takeLine(line, kMaxRequestHead))
            return w.buffered().size() > kMaxRequestHead ? BodyRead::Malformed : BodyRead::Lost;
        const int64_t size = chunkSize(line);
        if (size < 0) return BodyRead::Malformed;
        if (size == 0) break;
        if (BodyRead r = readLength(w, static_cast<uint64_t>(size), sink); r != BodyRead::Ok)
            return r;
        if (!w.takeLine(line, 2)) return BodyRead::Lost;
        if (!line.empty()) return BodyRead::Malformed;
    }
    // The trailer fields are read and dropped: nothing here asks for them.
    for (size_t total = 0;;) {
        if (!w.takeLine(line, kMaxRequestHead)) return BodyRead::Lost;
        if (line.empty()) return BodyRead::Ok;
        total += line.size();
        if (total > kMaxRequestHead || line.find('\r') != std::string::npos)
            return BodyRead::Malformed;
    }
}

std::string_view reasonPhrase(unsigned status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "";
    }
}

// The Date field's value for now, made again only when the second changes.
const std::string& dateNow() {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    thread_local time_t last = 0;
    thread_local std::string text;
    const time_t now = time(nullptr);
    if (now != last || text.empty()) {
        tm t {};
        gmtime_r(&now, &t);
        text = format("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday], t.tm_mday,
            kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
        last = now;
    }
    return text;
}

bool sendAll(int fd, std::string_view head, std::string_view body) {
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
        {const_cast<char*>(body.data()), body.size()}};
    iovec* at = parts;
    size_t count = 2;
    while (count > 0) {
        if (at->iov_len == 0) {
            at++;
            count--;
            continue;
        }
        msghdr m {};
        m.msg_iov = at;
        m.msg_iovlen = count;
        const ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (auto left = static_cast<size_t>(n); left > 0;) {
            const size_t step = std::min(left, at->iov_len);
            at->iov_base = static_cast<char*>(at->iov_base) + step;
            at->iov_len -= step;
            left -= step;
            if (at->iov_len == 0) {
                at++;
                count--;
            }
        }
    }
    return true;
}

bool writeReply(int fd, const Reply& r, bool close, bool headRequest) {
    return sendAll(fd, replyBytes(r, close, headRequest), {});
}

// After a reply that ends the connection the client may still be sending (a body that was not
// read); closing with unread bytes would reset the connection and could lose the reply before
// the client reads it. So the sending side is shut, and what still comes is read and dropped
// for a short while.
void lingerClose(int fd) {
    ::shutdown(fd, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    char sink[16384];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
        if (recv(fd, sink, sizeof sink, 0) <= 0) return;
    }
}

void setTimeout(int fd, int option, unsigned seconds) {
    timeval tv {};
    tv.tv_sec = static_cast<time_t>(seconds);
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

} // namespace

std::string replyBytes(const Reply& r, bool close, bool headRequest) {
    const bool noLength = r.status < 200 || r.status == 204 || r.status == 304;
    const bool withBody = !headRequest && !noLength;
    std::string out;
    out.reserve(256 + (withBody ? r.body.size() : 0));
    out.append("HTTP/1.1 ").append(std::to_string(r.status)).append(" ");
    out.append(reasonPhrase(r.status)).append("\r\n");
    bool dated = false;
    for (const auto& [key, value] : r.headers) {
        out.append(key).append(": ").append(value).append("\r\n");
        dated = dated || key == "Date";
    }
    if (!dated) out.append("Date: ").append(dateNow()).append("\r\n");
    if (!noLength)
        out.append("Content-Length: ").append(std::to_string(r.body.size())).append("\r\n");
    if (close) out.append("Connection: close\r\n");
    out.append("\r\n");
    if (withBody) out.append(r.body);
    return out;
}

HeadScan scanRequestHead(std::string_view buffered) {
    const size_t headLength = requestHeadLength(buffered);
    const size_t lf = buffered.find('\n');
    if (headLength > kMaxRequestHead || (headLength == 0 && buffered.size() > kMaxRequestHead)) {
        return {0,
            lf < kMaxRequestHead
                ? replyPlain(431, "HttpListener: request header fields too large", true)
                : replyPlain(414, "HttpListener: request target too long", true)};
    }
    if (headLength != 0) return {headLength, std::nullopt};
    // A request line that is wrong is answered as soon as it is whole.
    if (lf != std::string_view::npos) {
        if (HeadVerdict v = checkRequestLine(buffered)) return {0, replyPlain(v.status, v.why, true)};
    }
    return {};
}

bool settleConnection(Reply& r, bool keepAlive, int minor, bool stopping) {
    const bool close = r.close || !keepAlive || stopping;
    // An HTTP/1.0 client keeps the connection only when the reply says so.
    if (!close && minor == 0) r.headers.emplace_back("Connection", "keep-alive");
    return close;
}

namespace {

// Reads the body the head declares and serves the request: the reply to write.
Reply serveRequest(HttpServer& s, Wire& w, int fd, RequestHead&& head, const std::string& peer) {
    if (s.stopping()) return replyPlain(503, kStoppingText, true);
    if (head.lengthOverflows || head.contentLength > kMaxRequestBody)
        return replyPlain(413, "HttpListener: request body too large", true);
    if (head.expectContinue && (head.chunked || head.contentLength > 0)
        && !sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n", {}))
        return Reply {.abandon = true};
    Exchange x;
    x.remoteAddr = peer;
    BodySink sink {x.body};
    const BodyRead read
        = head.chunked ? readChunks(w, sink) : readLength(w, head.contentLength, sink);
    if (read == BodyRead::Lost) return Reply {.abandon = true};
    if (read == BodyRead::Malformed)
        return replyPlain(400, "HttpListener: malformed chunked body", true);
    if (sink.tooLarge) return replyPlain(413, "HttpListener: request body too large", true);
    x.head = std::move(head);
    try {
        return serveExchange(s, x);
    } catch (const std::exception& e) {
        return replyPlain(500, std::string("HttpListener: ") + e.what(), true);
    }
}

} // namespace

// The start of a connection's thread, which closes the connection at its end.
struct ConnectionStart {
    HttpServer* server;
    int fd;
    std::string peer;
    std::string buffered;

    // The name tells a connection's thread from the server's others in a thread listing.
    static constexpr const char* kThreadName = "http conn";

    static void* run(void* arg) {
        std::unique_ptr<ConnectionStart> c(static_cast<ConnectionStart*>(arg));
        ::pthread_setname_np(::pthread_self(), kThreadName);
        HttpServer& s = *c->server;
        try {
            // Given back to the loop, the connection is no longer this thread's to close.
            if (s.serveConnection(c->fd, c->peer, std::move(c->buffered))) return nullptr;
        } catch (...) {
            // The connection closes; the server goes on.
        }
        std::lock_guard lock(s.mu_);
        s.connections_.erase(c->fd);
        close(c->fd);
        s.cv_.notify_all();
        return nullptr;
    }
};

Outcome<std::shared_ptr<HttpServer>> HttpServer::start(
    Ref<HttpListener> listener, std::string_view address, unsigned idleTimeoutS) {
    Outcome<ListenSocket> sock = openListenSocket(address);
    if (!sock) return sock.error();
    std::shared_ptr<HttpServer> s(new HttpServer(std::move(listener), idleTimeoutS));
    Outcome<std::unique_ptr<ConnectionLoop>> loop = ConnectionLoop::start(*s, sock.value().fd);
    if (!loop) return errorf("listen tcp %s: %w", address, loop.error());
    s->loop_ = std::move(loop).value();
    std::weak_ptr<HttpServer> weak = s;
    s->exitHook_ = addAtExit([weak] {
        if (auto live = weak.lock()) live->stopNow();
    });
    return s;
}

HttpServer::HttpServer(Ref<HttpListener> listener, unsigned idleTimeoutS)
    : listener_(std::move(listener))
    , idleTimeoutS_(idleTimeoutS) { }

HttpServer::~HttpServer() {
    stopNow();
    // Before the lock and the condition the loop's last steps use.
    loop_.reset();
}

bool HttpServer::admitConnection(int fd) {
    std::lock_guard lock(mu_);
    if (connections_.size() >= kMaxConnections) return false;
    connections_.insert(fd);
    return true;
}

void HttpServer::dropConnection(int fd) noexcept {
    std::lock_guard lock(mu_);
    connections_.erase(fd);
    if (stopping_.load()) cv_.notify_all();
}

bool HttpServer::serveOnThread(int fd, std::string peer, std::string buffered) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
    setTimeout(fd, SO_RCVTIMEO, idleTimeoutS_);
    setTimeout(fd, SO_SNDTIMEO, idleTimeoutS_);
    auto* start = new ConnectionStart {this, fd, std::move(peer), std::move(buffered)};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConnectionStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &ConnectionStart::run, start);
    pthread_attr_destroy(&attr);
    if (rc == 0) return true;
    delete start;
    return false;
}

bool HttpServer::serveConnection(int fd, const std::string& peer, std::string buffered) {
    Wire w(fd, std::move(buffered));
    for (;;) {
        size_t headLength;
        for (;;) {
            HeadScan scan = scanRequestHead(w.buffered());
            if (scan.refusal) {
                writeReply(fd, *scan.refusal, true, false);
                lingerClose(fd);
                return false;
            }
            headLength = scan.length;
            if (headLength != 0) break;
            if (!w.fill()) return false;
        }
        RequestHead head;
        const HeadVerdict verdict
            = parseRequestHead(std::string_view(w.buffered()).substr(0, headLength), head);
        w.consume(headLength);
        if (verdict) {
            writeReply(fd, replyPlain(verdict.status, verdict.why, true), true, false);
            lingerClose(fd);
            return false;
        }
        const bool headRequest = head.method == "HEAD";
        const bool keepAlive = head.keepAlive;
        const int minor = head.minor;
        exchangeBegins();
        Reply reply;
        try {
            reply = serveRequest(*this, w, fd, std::move(head), peer);
        } catch (...) {
            exchangeEnds();
            throw;
        }
        const bool close = settleConnection(reply, keepAlive, minor, stopping());
        const bool written = !reply.abandon && writeReply(fd, reply, close, headRequest);
        exchangeEnds();
        if (!written) return false;
        if (close) {
            lingerClose(fd);
            return false;
        }
        // The request that needed a thread is over: the loop serves what follows.
        if (loop_->adopt(fd, peer, w.take())) return true;
    }
}

// Every request counts itself in and out, on the loop and on handlers' threads at once: the
// count is kept without the lock, which only a stop waiting for the count needs.
void HttpServer::exchangeBegins() {
    active_.fetch_add(1);
}

void HttpServer::exchangeEnds() {
    active_.fetch_sub(1);
    if (stopping_.load()) {
        std::lock_guard lock(mu_);
        cv_.notify_all();
    }
}

bool HttpServer::stopping() const {
    return stopping_.load();
}

int32_t HttpServer::activeExchanges() const {
    return active_.load();
}

// The listening run waits here until the end; the handlers run on their own pips.
bool HttpServer::waitForStop(std::stop_token st) {
    const StoppedWait stopped;
    std::unique_lock lock(mu_);
    return cv_.wait(lock, st, [this] { return stopping_.load(); });
}

// Stops accepting: the accepting thread ends, and closing the socket refuses new connections at
// once.
void HttpServer::beginStop() noexcept {
    std::lock_guard end(endMu_);
    {
        std::lock_guard lock(mu_);
        if (stopping_.load()) return;
        stopping_.store(true);
        cv_.notify_all();
    }
    if (loop_) {
        const StoppedWait stopped;
        loop_->stopAccepting();
    }
}

bool HttpServer::waitIdle(std::chrono::steady_clock::time_point deadline, std::stop_token st) {
    const StoppedWait stopped;
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, st, deadline, [this] { return active_.load() == 0; });
}

// The exchanges still waiting are released first and given a moment to answer their clients;
// then the loop ends with its connections, every other connection is shut, which ends its
// thread's read or write, and the threads are waited for.
void HttpServer::endConnections() noexcept {
    cancel_.request_stop();
    if (loop_) loop_->releaseWaiting();
    waitIdle(std::chrono::steady_clock::now() + kReleaseGrace, {});
    std::lock_guard end(endMu_);
    if (ended_) return;
    ended_ = true;
    if (loop_) {
        const StoppedWait stopped;
        loop_->end();
    }
    {
        const StoppedWait stopped;
        std::unique_lock lock(mu_);
        for (int c : connections_)
            ::shutdown(c, SHUT_RDWR);
        cv_.wait(lock, [this] { return connections_.empty(); });
    }
    removeAtExit(exitHook_);
}

Error HttpServer::shutdown(std::chrono::milliseconds limit, std::stop_token st) {
    beginStop();
    const bool idle = waitIdle(std::chrono::steady_clock::now() + limit, st);
    endConnections();
    if (idle) return nullptr;
    return makeError("HttpListener.shutdown: time limit exceeded with exchanges still active");
}

void HttpServer::stopNow() noexcept {
    beginStop();
    endConnections();
}

} // namespace orvek::services
