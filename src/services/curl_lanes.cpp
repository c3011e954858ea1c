// The library's set-up, the locked share and the pool of lanes.
#include "services/curl_lanes.h"

#include "services/crypto_evp.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace orvek::services {

namespace {

// More idle lanes than tasks that send at once would only hold connections open.
constexpr size_t kMaxIdleLanes = 16;

std::array<std::mutex, CURL_LOCK_DATA_LAST>& shareLocks() {
    static auto* locks = new std::array<std::mutex, CURL_LOCK_DATA_LAST>();
    return *locks;
}

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) {
    shareLocks()[static_cast<size_t>(data)].lock();
}

void unlockShare(CURL*, curl_lock_data data, void*) {
    shareLocks()[static_cast<size_t>(data)].unlock();
}

// The library is set up on the first share or lane rather than at start-up, so that a program
// that never sends leaves it unloaded (kernel/lazy_objects.h); the static keeps the set-up, which
// must not run beside other calls into the library, ahead of all of them. A set-up that faults
// because a library cannot be loaded is left for the next caller to try.
void setUpCurl() {
    [[maybe_unused]] static const CURLcode once = [] {
        keepOpenSslUpToExit();
        return curl_global_init(CURL_GLOBAL_DEFAULT);
    }();
}

CURLSH* makeShare() {
    setUpCurl();
    CURLSH* share = curl_share_init();
    if (!share) return nullptr;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return share;
}

struct LanePool {
    std::mutex mu;
    std::vector<CurlLane*> idle;
};

LanePool& lanePool() {
    static auto* pool = new LanePool();
    return *pool;
}

std::atomic<int> lanesOpen {0};

void closeLane(CurlLane* lane) {
    if (lane->easy) curl_easy_cleanup(lane->easy);
    if (lane->multi) curl_multi_cleanup(lane->multi);
    delete lane;
    lanesOpen.fetch_sub(1, std::memory_order_relaxed);
}

} // namespace

void installCurl() {
    (void)shareLocks();
    (void)lanePool();
}

CURLSH* curlShare() {
    static CURLSH* share = makeShare();
    return share;
}

CurlLane* takeCurlLane() {
    LanePool& pool = lanePool();
    {
        std::lock_guard lock(pool.mu);
        if (!pool.idle.empty()) {
            CurlLane* lane = pool.idle.back();
            pool.idle.pop_back();
            return lane;
        }
    }
    setUpCurl();
    auto* lane = new CurlLane {curl_multi_init(), curl_easy_init()};
    lanesOpen.fetch_add(1, std::memory_order_relaxed);
    if (!lane->multi || !lane->easy) {
        closeLane(lane);
        return nullptr;
    }
    return lane;
}

void giveCurlLane(CurlLane* lane) {
    LanePool& pool = lanePool();
    {
        std::lock_guard lock(pool.mu);
        if (pool.idle.size() < kMaxIdleLanes) {
            pool.idle.push_back(lane);
            return;
        }
    }
    closeLane(lane);
}

int curlLanesOpen() {
    return lanesOpen.load(std::memory_order_relaxed);
}

} // namespace orvek::services
