// Taking the locks of a member's stores in one order.
#include "graphics/share_lock.h"

#include "graphics/mat_shape.h"
#include "graphics/pixmap.h"
#include "kernel/lock_wait.h"

#include <functional>
#include <utility>

namespace orvek::graphics {

// The relaxed load is enough: a thread's own id gets into owner_ only through its own call of
// own(), and unlock() clears it before letting mu_ go, so another thread's write can never look
// like a match.
bool ShareLock::takeAgain() noexcept {
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
    depth_++;
    return true;
}

void ShareLock::own() noexcept {
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth_ = 1;
}

void ShareLock::lock() {
    if (takeAgain()) return;
    if (!mu_.try_lock()) waitToTake([this] { return mu_.try_lock(); }, "a graphics object");
    own();
}

void ShareLock::lockSteadily() noexcept {
    if (takeAgain()) return;
    mu_.lock();
    own();
}

// owner_ is cleared while mu_ is still held; cleared afterwards, it could wipe out the id the next
// holder has just stored.
void ShareLock::unlock() noexcept {
    if (--depth_ > 0) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mu_.unlock();
}

StoreHold::StoreHold(StoreLocks s) {
    if (!threadsMayShare()) return;
    if (s.first == s.second) s.second = nullptr;
    // After the swap a lone lock sits in first, so a set second implies a set first.
    if (!s.first) std::swap(s.first, s.second);
    if (s.second && std::less<ShareLock*>()(s.second, s.first)) std::swap(s.first, s.second);
    if (s.first) s.first->lock();
    if (s.second) {
        // A constructor that throws gets no destructor call, so the first lock has to be let go
        // here.
        try {
            s.second->lock();
        } catch (...) {
            if (s.first) s.first->unlock();
            throw;
        }
    }
    held_ = s;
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
