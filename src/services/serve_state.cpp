// The shared state of a running server: connection count, exchange count and the stop.
#include "services/serve_state.h"

#include "kernel/collector_gate.h"
#include "services/http_listener.h"

#include <algorithm>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>

namespace orvek::services {

namespace {

// A time-out the program did not give.
constexpr std::chrono::seconds kDefaultTimeout {60};
// The descriptors the rest of the process keeps: an eighth of the limit, at least this many.
constexpr size_t kKeptDescriptors = 32;
// A connection limit no descriptor limit raises past: an unlimited process still runs out of
// memory first.
constexpr size_t kMostConnections = size_t {1} << 20;

std::chrono::seconds orDefault(int32_t seconds) {
    return seconds > 0 ? std::chrono::seconds(seconds) : kDefaultTimeout;
}

} // namespace

ServeTimeouts timeoutsOf(const HttpListener& listener) {
    const int32_t readS = listener.readTimeoutS.load();
    const int32_t writeS = listener.writeTimeoutS.load();
    ServeTimeouts t;
    t.head = orDefault(readS);
    t.body = orDefault(readS);
    t.write = orDefault(writeS);
    // With only one time-out given, that one counts even above the default: a read time-out of 90
    // and no write time-out give 90 s, where the minimum would give 60.
    t.idle = readS > 0 && writeS > 0 ? std::min(t.head, t.write) : readS > 0 ? t.head : t.write;
    return t;
}

size_t connectionLimit() {
    rlimit r {};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return kMostConnections;
    const auto open = static_cast<size_t>(std::min<rlim_t>(r.rlim_cur, kMostConnections));
    const size_t kept = std::max(kKeptDescriptors, open / 8);
    // A limit of 1024 keeps 128 and leaves 896; a limit of 64 would keep 32, which is not less
    // than half, so it is split evenly into 32.
    return open > 2 * kept ? open - kept : open / 2;
}

ServeState::ServeState(Ref<HttpListener> listener, ServeTimeouts timeouts, size_t connectionLimit)
    : listener_(std::move(listener))
    , timeouts_(timeouts)
    , connectionLimit_(std::max<size_t>(connectionLimit, 1)) { }

bool ServeState::admitConnection(int fd) {
    std::lock_guard lock(mu_);
    if (connections_.size() >= connectionLimit_) return false;
    connections_.insert(fd);
    return true;
}

void ServeState::dropConnection(int fd) noexcept {
    std::lock_guard lock(mu_);
    connections_.erase(fd);
    // Only a stop wakes the waiter, so endConnections needs beginStopping to have come first.
    if (stopping_.load()) cv_.notify_all();
}

bool ServeState::endConnections(std::chrono::steady_clock::time_point deadline) {
    const StoppedWait stopped;
    std::unique_lock lock(mu_);
    // A descriptor is dropped under this lock before it is closed, so none here can already belong
    // to something else.
    for (int c : connections_)
        ::shutdown(c, SHUT_RDWR);
    const auto dropped = [this] { return connections_.empty(); };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        cv_.wait(lock, dropped);
        return true;
    }
    return cv_.wait_until(lock, deadline, dropped);
}

void ServeState::exchangeBegins() noexcept {
    active_.fetch_add(1);
}

void ServeState::exchangeEnds() noexcept {
    active_.fetch_sub(1);
    // The count falls before the flag is read: either this thread sees the stop and notifies, or
    // waitIdle, called after beginStopping, sees the lower count. Taking the lock keeps the notice
    // from falling between the waiter's check and its sleep.
    if (stopping_.load()) {
        std::lock_guard lock(mu_);
        cv_.notify_all();
    }
}

bool ServeState::waitIdle(std::chrono::steady_clock::time_point deadline, std::stop_token st) {
    const StoppedWait stopped;
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, st, deadline, [this] { return active_.load() == 0; });
}

bool ServeState::beginStopping() {
    std::lock_guard lock(mu_);
    if (stopping_.load()) return false;
    stopping_.store(true);
    cv_.notify_all();
    return true;
}

void ServeState::fail(const char* why) noexcept {
    {
        std::lock_guard lock(mu_);
        if (failed_.load()) return;
        // The first failure wins. At most 127 bytes are copied, so the last zero of the array
        // still ends a longer text.
        std::strncpy(failure_, why, sizeof failure_ - 1);
        failed_.store(true);
    }
    // Called after the block has released the lock, which beginStopping takes itself; a thread
    // woken by the stop already finds the failure set.
    beginStopping();
}

std::string_view ServeState::failure() const noexcept {
    return failed_.load() ? std::string_view(failure_) : std::string_view();
}

bool ServeState::waitForStop(std::stop_token st) {
    const StoppedWait stopped;
    std::unique_lock lock(mu_);
    // The result is the flag itself, so a stop already begun gives true even when the token has
    // stopped too.
    return cv_.wait(lock, st, [this] { return stopping_.load(); });
}

} // namespace orvek::services
