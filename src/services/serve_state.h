// What the threads of a running server share: the listener, the time-outs, the open
// connections and their limit, the count of exchanges under way, and the stop. The server owns
// it; its event loop and its connection threads only use it, so neither calls the server.
#pragma once

#include "kernel/value.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <unordered_set>

namespace orvek::services {

class HttpListener;

// The text of the 503 a waiting client gets when the server stops under it.
inline constexpr std::string_view kStoppingText = "HttpListener: server is shutting down";

// The time-outs of a server's connections.
struct ServeTimeouts {
    // A request head as a whole, from its first byte (a new connection's from its accept).
    std::chrono::seconds head {60};
    // The longest wait for the next bytes of a body.
    std::chrono::seconds body {60};
    // The longest wait for room to write more of a reply.
    std::chrono::seconds write {60};
    // A kept connection with no request begun.
    std::chrono::seconds idle {60};
};

// From the listener's readTimeoutS (head and body) and writeTimeoutS; a kept connection waits
// for the smaller one given, and each is 60 s when none is given.
ServeTimeouts timeoutsOf(const HttpListener& listener);

// How many connections a server holds: the process's descriptor limit less a share the rest of
// the process keeps for its files, pipes and clients.
size_t connectionLimit();

class ServeState {
public:
    ServeState(Ref<HttpListener> listener, ServeTimeouts timeouts, size_t connectionLimit);

    HttpListener& listener() const noexcept { return *listener_; }
    const ServeTimeouts& timeouts() const noexcept { return timeouts_; }

    // Counts an open connection: false (and nothing counted) at the limit.
    bool admitConnection(int fd);
    // Takes it out of the count; before its descriptor is closed, which may then be reused.
    void dropConnection(int fd) noexcept;
    // Shuts every counted connection, which ends its thread's read or write, and waits until
    // each has been dropped: false when the deadline passed first.
    bool endConnections(std::chrono::steady_clock::time_point deadline);

    // Every request counts itself in and out, on the loop and on other threads at once: the
    // count is kept without the lock, which only a stop waiting for the count needs.
    void exchangeBegins() noexcept;
    void exchangeEnds() noexcept;
    int32_t activeExchanges() const noexcept { return active_.load(); }
    // Waits until no exchange is active, the deadline passes or the token stops.
    bool waitIdle(std::chrono::steady_clock::time_point deadline, std::stop_token st);

    bool stopping() const noexcept { return stopping_.load(); }
    // Marks the stop begun: true for the first caller.
    bool beginStopping();
    // Blocks until a stop begins (true) or the token ends the wait (false).
    bool waitForStop(std::stop_token st);
    // Ends the hand-over and reply waits of the connection threads.
    std::stop_token cancelToken() const noexcept { return cancel_.get_token(); }
    void cancel() noexcept { cancel_.request_stop(); }

    // The event loop met a failure it could not recover from: the stop begins, and listen
    // reports why. The text is kept without asking for memory.
    void fail(const char* why) noexcept;
    // Why the server failed; empty while it has not.
    std::string_view failure() const noexcept;

private:
    const Ref<HttpListener> listener_;
    const ServeTimeouts timeouts_;
    const size_t connectionLimit_;
    std::stop_source cancel_;

    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    // Set under mu_ (its waiters wait on cv_), read without it.
    std::atomic<bool> stopping_ {false};
    std::atomic<int32_t> active_ {0};
    std::unordered_set<int> connections_;
    // Written once, before failed_ is set.
    std::atomic<bool> failed_ {false};
    char failure_[128] = {};
};

} // namespace orvek::services
