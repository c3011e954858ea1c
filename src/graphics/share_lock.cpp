// Taking the locks of a member's stores in one order.
#include "graphics/share_lock.h"

#include "graphics/mat_shape.h"
#include "graphics/pixmap.h"

#include <functional>
#include <utility>

namespace orvek::graphics {

void ShareLock::lock() noexcept {
    const std::thread::id me = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == me) {
        depth_++;
        return;
    }
    mu_.lock();
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
}

void ShareLock::unlock() noexcept {
    if (--depth_ > 0) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mu_.unlock();
}

StoreHold::StoreHold(StoreLocks s) noexcept {
    if (!threadsMayShare()) return;
    if (s.first == s.second) s.second = nullptr;
    if (!s.first) std::swap(s.first, s.second);
    if (s.second && std::less<ShareLock*>()(s.second, s.first)) std::swap(s.first, s.second);
    held_ = s;
    if (held_.first) held_.first->lock();
    if (held_.second) held_.second->lock();
}

StoreHold::~StoreHold() {
    if (held_.second) held_.second->unlock();
    if (held_.first) held_.first->unlock();
}

ShareLock* storeLockOf(const Value& v) noexcept {
    if (const auto* p = v.as<Pixmap>()) return &p->storeLock();
    if (const auto* m = v.as<MatBase>()) return &m->storeLock();
    return nullptr;
}

} // namespace orvek::graphics
