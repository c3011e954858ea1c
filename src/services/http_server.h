// The running server behind HttpListener.listen: a socket we open, an event loop that accepts
// on it and serves the plain requests of every connection (connection_loop.h), a thread of its
// own for a connection whose request needs waits the loop does not make (a body in chunks or
// beyond the loop's share, a 100-continue, a route whose pipe is full), each request read
// strictly (http_request_head.h); and the stop: stop accepting, let the active exchanges end
// within a limit, then release any still waiting (their clients get 503) and end every
// connection.
#pragma once

#include "kernel/error.h"
#include "kernel/process_exit.h"
#include "kernel/value.h"
#include "services/http_request_head.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvek::services {

class HttpListener;
class ConnectionLoop;

// A request body beyond this is refused with 413.
inline constexpr size_t kMaxRequestBody = size_t {16} << 20;
inline constexpr unsigned kMaxConnections = 512;
// How long a stop waits for threads released by it to answer their clients.
inline constexpr std::chrono::seconds kReleaseGrace {1};

// The text of the 503 a waiting client gets when the server stops under it.
inline constexpr std::string_view kStoppingText = "HttpListener: server is shutting down";

// A request head (request line and fields together) beyond this is refused: with 414 when
// its request line alone does not fit, else with 431.
inline constexpr size_t kMaxRequestHead = size_t {32} << 10;

// One request from its head to its end.
struct Exchange {
    RequestHead head;
    std::string remoteAddr;
    std::vector<uint8_t> body;
};

// What a connection writes for one request. The server adds the Content-Length, a Date unless
// the reply has one and, when the connection is to close, "Connection: close"; HEAD gets no
// body.
struct Reply {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool close = false;
    // Close the connection without a reply.
    bool abandon = false;
};

// The status line and fields of a reply and its body as written: no body for HEAD and for the
// statuses that never have one, and no length for those that may not declare one.
std::string replyBytes(const Reply& r, bool close, bool headRequest);

// What the bytes buffered on a connection hold: a whole request head (its length), a refusal
// to answer before closing (a head or request line too long, a request line that is wrong as
// soon as it is whole), or neither yet.
struct HeadScan {
    size_t length = 0;
    std::optional<Reply> refusal;
};
HeadScan scanRequestHead(std::string_view buffered);

// Whether the connection closes after the reply, with the field an HTTP/1.0 client needs to
// keep it added to the reply otherwise.
bool settleConnection(Reply& r, bool keepAlive, int minor, bool stopping);

class HttpServer {
public:
    // Opens the socket on "host:port" and starts accepting; idle connections close after
    // idleTimeoutS seconds.
    static Outcome<std::shared_ptr<HttpServer>> start(
        Ref<HttpListener> listener, std::string_view address, unsigned idleTimeoutS);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Blocks until a stop begins (true) or the token ends the wait (false).
    bool waitForStop(std::stop_token st);
    // Stops accepting at once, waits up to the limit (or the token) for the active exchanges,
    // then closes every connection; the time-limit error when some were still active.
    Error shutdown(std::chrono::milliseconds limit, std::stop_token st);
    // The same without waiting for the exchanges.
    void stopNow() noexcept;

    HttpListener& listener() const noexcept { return *listener_; }
    // Ends the hand-over and reply waits of the connection threads.
    std::stop_token cancelToken() const noexcept { return cancel_.get_token(); }
    bool stopping() const;
    int32_t activeExchanges() const;
    unsigned idleTimeoutS() const noexcept { return idleTimeoutS_; }

    // The connection count of the loop's accepts: false (and nothing counted) at the limit.
    bool admitConnection(int fd);
    void dropConnection(int fd) noexcept;
    // Serves a blocking connection (with the bytes already read from it) on a thread of its
    // own until it closes; false, with the connection still the caller's, when no thread
    // starts.
    bool serveOnThread(int fd, std::string peer, std::string buffered);
    void exchangeBegins();
    void exchangeEnds();

private:
    HttpServer(Ref<HttpListener> listener, unsigned idleTimeoutS);
    // Runs on the connection's own thread until the connection closes (false) or goes back to
    // the loop between requests (true).
    bool serveConnection(int fd, const std::string& peer, std::string buffered);
    void beginStop() noexcept;
    // Waits until no exchange is active, the deadline passes or the token stops.
    bool waitIdle(std::chrono::steady_clock::time_point deadline, std::stop_token st);
    void endConnections() noexcept;

    const Ref<HttpListener> listener_;
    const unsigned idleTimeoutS_;
    std::unique_ptr<ConnectionLoop> loop_;
    std::stop_source cancel_;
    AtExitId exitHook_ = 0;

    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    // Set under mu_ (its waiters wait on cv_), read without it.
    std::atomic<bool> stopping_ {false};
    bool ended_ = false;
    std::atomic<int32_t> active_ {0};
    // The open connections, each closed by the loop or by its own thread, which removes it
    // first.
    std::unordered_set<int> connections_;
    // Serialises the stop's steps between a shutdown, a break and the exit hook.
    std::mutex endMu_;

    friend struct ConnectionStart;
};

} // namespace orvek::services
