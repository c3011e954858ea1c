// The blocking road of one request on a connection thread: the body read with the framing the
// loop uses, the hand-over and its wait, the reply written, and the connection given back; and
// the threads' wait for the next connection.
#include "services/connection_thread.h"

#include "kernel/collector_gate.h"
#include "kernel/service_threads.h"
#include "services/http_framing.h"
#include "services/serve_road.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace orvek::services {

namespace {

// How a blocking read ended.
enum class Filled : uint8_t { Got, Ended, TimedOut, Broken };

// The bytes of one connection read but not yet used.
class Wire {
public:
    Wire(int fd, std::string buffered)
        : fd_(fd)
        , buf_(std::move(buffered)) { }

    // Reads more; the receive time-out set on the socket ends a wait with TimedOut.
    Filled fill() {
        char chunk[16384];
        for (;;) {
            ssize_t n;
            {
                const StoppedWait stopped;
                n = recv(fd_, chunk, sizeof chunk, 0);
            }
            if (n > 0) {
                buf_.append(chunk, static_cast<size_t>(n));
                return Filled::Got;
            }
            if (n == 0) return Filled::Ended;
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Filled::TimedOut : Filled::Broken;
        }
    }
    const std::string& buffered() const noexcept { return buf_; }
    // What is left, the room of a large body let go: it is the loop's buffer for as long as
    // the connection is kept.
    std::string take() {
        letGoLarge(buf_);
        return std::move(buf_);
    }
    void consume(size_t n) { buf_.erase(0, n); }

private:
    int fd_;
    std::string buf_;
};

bool sendAll(int fd, std::string_view bytes) {
    const StoppedWait stopped;
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// After a reply that ends the connection the client may still be sending (a body that was not
// read); closing with unread bytes would reset the connection and could lose the reply before
// the client reads it. So the sending side is shut, and what still comes is read and dropped
// (kLingerQuiet, kLingerMost).
void lingerClose(int fd) noexcept {
    const StoppedWait stopped;
    ::shutdown(fd, SHUT_WR);
    const auto most = std::chrono::steady_clock::now() + kLingerMost;
    auto quiet = std::chrono::steady_clock::now() + kLingerQuiet;
    char sink[16384];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            std::min(quiet, most) - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
        if (recv(fd, sink, sizeof sink, 0) <= 0) return;
        quiet = std::chrono::steady_clock::now() + kLingerQuiet;
    }
}

void setTimeout(int fd, int option, std::chrono::seconds t) {
    timeval tv {};
    tv.tv_sec = static_cast<time_t>(t.count());
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Reads the body the head declares into the exchange: no reply while it went well.
std::optional<Reply> readBody(Wire& w, const RequestHead& head, Exchange& x) {
    BodyReader body(head);
    for (;;) {
        w.consume(body.take(w.buffered()));
        if (body.state() != BodyReader::State::More) break;
        switch (w.fill()) {
        case Filled::Got:
            continue;
        case Filled::Ended:
            return unreadableBody("unexpected end of stream");
        case Filled::TimedOut:
            return unreadableBody("timed out");
        case Filled::Broken:
            return Reply {.abandon = true};
        }
    }
    if (body.state() == BodyReader::State::Malformed) return unreadableBody(body.why());
    if (body.tooLarge()) return replyPlain(413, "HttpListener: request body too large", true);
    x.body = body.takeBody();
    return std::nullopt;
}

// Reads the body the head declares and serves the request: the reply to write.
Reply serveRequest(ServeState& s, Wire& w, int fd, RequestHead&& head, const std::string& peer,
    std::stop_token st) {
    if (s.stopping()) return replyPlain(503, kStoppingText, true);
    if (head.lengthOverflows || head.contentLength > kMaxRequestBody)
        return replyPlain(413, "HttpListener: request body too large", true);
    if (head.expectContinue && (head.chunked || head.contentLength > 0)
        && !sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
        return Reply {.abandon = true};
    Exchange x;
    x.remoteAddr = peer;
    if (std::optional<Reply> refused = readBody(w, head, x)) return std::move(*refused);
    x.head = std::move(head);
    try {
        return serveExchange(s, x, std::move(st));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return replyPlain(500, std::string("HttpListener: ") + e.what(), true);
    }
}

// How a request on a thread left its connection.
enum class End : uint8_t {
    // Given back to the loop, between requests.
    Back,
    // Answered with a reply that ends the connection: the lingering close.
    Linger,
    // Memory ran out before the request's reply was made: the fixed reply, then the lingering
    // close.
    Failed,
    // Broken, abandoned, or not to be given back: closed at once.
    Close,
};

// Counts the request among the server's exchanges from its head to its end, however it ends.
class CountedExchange {
public:
    explicit CountedExchange(ServeState& s)
        : s_(s) {
        s_.exchangeBegins();
    }
    ~CountedExchange() { s_.exchangeEnds(); }
    CountedExchange(const CountedExchange&) = delete;
    CountedExchange& operator=(const CountedExchange&) = delete;

private:
    ServeState& s_;
};

// Serves the request that begins the wire's bytes; replied is set once the reply's bytes start
// going out, after which no other reply may follow.
End serveOne(
    ServeState& s, Wire& w, int fd, const std::string& peer, bool& replied, std::stop_token st) {
    const HeadScan scan = scanRequestHead(w.buffered());
    RequestHead head;
    if (scan.length == 0
        || parseRequestHead(std::string_view(w.buffered()).substr(0, scan.length), head))
        return End::Close;
    w.consume(scan.length);
    const bool headRequest = head.method == "HEAD";
    const bool keepAlive = head.keepAlive;
    const int minor = head.minor;
    const CountedExchange counted(s);
    Reply reply = serveRequest(s, w, fd, std::move(head), peer, std::move(st));
    if (reply.abandon) return End::Close;
    const bool close = settleConnection(reply, keepAlive, minor, s.stopping());
    const std::string bytes = replyBytes(reply, close, headRequest);
    replied = true;
    if (!sendAll(fd, bytes)) return End::Close;
    return close ? End::Linger : End::Back;
}

// The one way a thread ends a connection it does not give back: the registration is dropped
// before the descriptor closes, which may then be reused.
void endConnection(ServeState& s, int fd, End end) noexcept {
    if (end == End::Failed && sendAll(fd, kOutOfMemoryReply)) end = End::Linger;
    if (end == End::Linger) lingerClose(fd);
    s.dropConnection(fd);
    ::close(fd);
}

// Serves the request at the front of the buffered bytes with the socket made blocking, the
// thread's own stop cutting its reads and writes; the connection goes back or ends here,
// whatever fails.
template <class Back>
void serveConnection(ServeState& s, int fd, const std::string& peer, std::string buffered,
    const Back& back, const std::stop_token& own) noexcept {
    End end = End::Close;
    bool replied = false;
    std::string rest;
    try {
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
            setTimeout(fd, SO_RCVTIMEO, s.timeouts().body);
            setTimeout(fd, SO_SNDTIMEO, s.timeouts().write);
            Wire w(fd, std::move(buffered));
            // The thread's own stop (the process ending) ends its reads and writes, and its waits
            // as the server's stop does.
            std::stop_source waits;
            const std::stop_callback cut(own, [fd, &waits] {
                ::shutdown(fd, SHUT_RDWR);
                waits.request_stop();
            });
            const std::stop_callback cancel(s.cancelToken(), [&waits] { waits.request_stop(); });
            end = serveOne(s, w, fd, peer, replied, waits.get_token());
            if (end == End::Back) rest = w.take();
        }
    } catch (const std::bad_alloc&) {
        end = replied ? End::Linger : End::Failed;
    } catch (...) {
        // The connection closes; the server goes on.
        end = End::Close;
    }
    if (end == End::Back) {
        try {
            if (back(fd, std::move(rest))) return;
            end = End::Close;
        } catch (...) {
            end = End::Linger;
        }
    }
    endConnection(s, fd, end);
}

} // namespace

std::shared_ptr<ConnectionThreads> ConnectionThreads::make() {
    return std::shared_ptr<ConnectionThreads>(new ConnectionThreads());
}

Error ConnectionThreads::serve(
    ServeState& state, int fd, std::string peer, std::string buffered, GiveBack back) {
    Work w {&state, fd, std::move(peer), std::move(buffered), std::move(back)};
    {
        std::lock_guard lock(mu_);
        if (free_ > 0 && !closed_) {
            given_.push_back(std::move(w));
            free_--;
            cv_.notify_one();
            return nullptr;
        }
    }
    Outcome<ServiceThread> t = spawnServiceThread(
        "http conn", [self = shared_from_this(), w = std::move(w)](std::stop_token own) mutable {
            self->run(std::move(w), std::move(own));
        });
    if (!t) return t.error();
    return nullptr;
}

void ConnectionThreads::close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
}

void ConnectionThreads::run(Work w, std::stop_token own) {
    do {
        // Free before the connection goes back: the loop may want a thread for its next request
        // at once, and this one is to serve it rather than a new one.
        bool freed = false;
        const auto back = [this, &w, &freed](int fd, std::string buffered) {
            markFree();
            freed = true;
            return w.back(fd, std::move(buffered));
        };
        serveConnection(*w.state, w.fd, w.peer, std::move(w.buffered), back, own);
        if (!freed) markFree();
        w = Work {};
    } while (await(w, own));
}

void ConnectionThreads::markFree() {
    std::lock_guard lock(mu_);
    free_++;
}

// A connection given to the free threads is served by one of them, also after the close or the
// thread's own stop (which then cuts it at once), so that none is left unserved and unclosed.
bool ConnectionThreads::await(Work& w, const std::stop_token& own) {
    const StoppedWait stopped;
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, own, kConnectionThreadIdle, [this] { return !given_.empty() || closed_; });
    if (!given_.empty()) {
        w = std::move(given_.front());
        given_.pop_front();
        return true;
    }
    free_--;
    return false;
}

} // namespace orvek::services
