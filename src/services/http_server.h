// The running server behind HttpListener.listen: the platform HTTP daemon on a socket we open,
// a thread per connection, and the stop: stop accepting, let the active exchanges end within a
// limit, then release any still waiting (their clients get 503) and end every thread.
#pragma once

#include "kernel/error.h"
#include "kernel/process_exit.h"
#include "kernel/value.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace orvek::services {

class HttpListener;

// A request body beyond this is refused with 413.
inline constexpr size_t kMaxRequestBody = size_t {16} << 20;
inline constexpr unsigned kMaxConnections = 512;
// How long a stop waits for threads released by it to answer their clients.
inline constexpr std::chrono::seconds kReleaseGrace {1};

// The text of the 503 a waiting client gets when the server stops under it.
inline constexpr std::string_view kStoppingText = "HttpListener: server is shutting down";

// One request from its first line to its end.
struct Exchange {
    // The target as sent, escaped.
    std::string target;
    std::vector<uint8_t> body;
    bool started = false;
    bool tooLarge = false;
};

class HttpServer {
public:
    // Opens the socket on "host:port" and starts the daemon; idle connections close after
    // idleTimeoutS seconds.
    static Outcome<std::shared_ptr<HttpServer>> start(
        Ref<HttpListener> listener, std::string_view address, unsigned idleTimeoutS);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Blocks until a stop begins (true) or the token ends the wait (false).
    bool waitForStop(std::stop_token st);
    // Stops accepting at once, waits up to the limit (or the token) for the active exchanges,
    // then ends the daemon; the time-limit error when some were still active.
    Error shutdown(std::chrono::milliseconds limit, std::stop_token st);
    // The same without waiting for the exchanges.
    void stopNow() noexcept;

    HttpListener& listener() const noexcept { return *listener_; }
    // Ends the hand-over and reply waits of the connection threads.
    std::stop_token cancelToken() const noexcept { return cancel_.get_token(); }
    bool stopping() const;
    int32_t activeExchanges() const;

private:
    HttpServer(Ref<HttpListener> listener, int fd);
    void beginStop() noexcept;
    // Waits until no exchange is active, the deadline passes or the token stops.
    bool waitIdle(std::chrono::steady_clock::time_point deadline, std::stop_token st);
    void endDaemon() noexcept;

    const Ref<HttpListener> listener_;
    int fd_;
    MHD_Daemon* daemon_ = nullptr;
    std::stop_source cancel_;
    AtExitId exitHook_ = 0;

    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    bool stopping_ = false;
    bool ended_ = false;
    int32_t active_ = 0;
    // Serialises the end of the daemon between a shutdown, a break and the exit hook.
    std::mutex endMu_;

    friend struct ServerCallbacks;
};

} // namespace orvek::services
