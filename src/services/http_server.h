// The running server behind HttpListener.listen: a socket we open, an event loop that accepts
// on it and serves every connection (connection_loop.h), with a thread of its own for a
// request that needs waits the loop does not make (connection_thread.h); and the stop: stop
// accepting, let the active exchanges end within a limit, then release any still waiting
// (their clients get 503) and end every connection.
#pragma once

#include "kernel/error.h"
#include "kernel/process_exit.h"
#include "services/serve_state.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string_view>

namespace orvek::services {

class ConnectionLoop;

// How long a stop waits for the replies of exchanges released by it to be written.
inline constexpr std::chrono::seconds kReleaseGrace {1};
// How long the stop the process's end makes waits in all: the process ends whatever is left.
// It is under the exit's own deadline (kernel/exit_deadline.h), so that the exit steps after the
// hooks (the writes in place, the open writers) still run when a listener's stop gives up.
inline constexpr std::chrono::seconds kExitStopLimit {2};

class HttpServer {
public:
    // Opens the socket on "host:port" and starts serving.
    static Outcome<std::shared_ptr<HttpServer>> start(
        Ref<HttpListener> listener, std::string_view address, ServeTimeouts timeouts);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Blocks until a stop has begun and the listening socket is closed (true), or the token
    // ends the wait (false).
    bool waitForStop(std::stop_token st);
    // Stops accepting at once, waits up to the limit (or the token) for the active exchanges,
    // then closes every connection; the time-limit error when some were still active.
    Error shutdown(std::chrono::milliseconds limit, std::stop_token st);
    // The same without waiting for the exchanges.
    void stopNow() noexcept;
    // The exchanges from a head read whole to its reply written; for tests.
    int32_t activeExchanges() const noexcept { return state_.activeExchanges(); }
    // Why the server failed on its own; empty unless it did.
    std::string_view failure() const noexcept { return state_.failure(); }

private:
    using Clock = std::chrono::steady_clock;

    HttpServer(Ref<HttpListener> listener, ServeTimeouts timeouts);
    // The steps of a stop, each wait up to the deadline: false when one passed it.
    bool beginStop(Clock::time_point deadline) noexcept;
    bool endConnections(Clock::time_point deadline) noexcept;
    // The stop of the exit hook, bounded by kExitStopLimit.
    void stopAtExit(const std::shared_ptr<HttpServer>& self) noexcept;

    ServeState state_;
    std::unique_ptr<ConnectionLoop> loop_;
    AtExitId exitHook_ = 0;
    // The first of a shutdown, a break and the exit hook to get here ends the loop and the
    // connections; the others go on without waiting for it.
    std::atomic<bool> ended_ {false};
    // Set by an exit hook that gave up: threads of the server may still run, so nothing may
    // free it.
    std::shared_ptr<HttpServer> keptAtExit_;
};

} // namespace orvek::services
