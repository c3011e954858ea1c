// The locks of the graphics objects that pips may share. A painter, a mini painter, a pixmap, a
// matrix, a palette and the records they hand out are meant for one pip at a time, but a
// program that changes one from two pips at once must not corrupt the host's memory, abort in
// the rasteriser or race on its bytes: once threads may share values (kernel/thread_sharing.h)
// each member holds its object's lock for its own run, so such a program gets the changes in
// some order. While the process has one thread nothing is taken.
//
// A member that holds one of these locks takes only locks further down this list, so two
// members cannot wait on each other:
//   1. the lock of a painter (which its stroke, fill, font and path builder share) or of a mini
//      painter;
//   2. the locks of the stores of pixels or cells it reads and writes, all at once through one
//      StoreHold, which takes them in the order of their addresses;
//   3. the lock of a small record it copies from and lets go at once (a blit source, blit
//      parameters, a palette, a pixmap's view origin), under which nothing else is taken.
// No lock is held while language code runs or while a member waits for input or output.
#pragma once

#include "kernel/spin_lock.h"
#include "kernel/thread_sharing.h"
#include "kernel/value.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

namespace orvek::graphics {

// A lock that the thread holding it may take again: a member that holds a store's lock reaches
// the store through members that take it too (a painter's `clear` fills its pixmap, a mini
// painter writes its matrix's cells).
class ShareLock {
public:
    // Takes it for a member. A holder may keep it for minutes (a huge shape drawn), so a waiter
    // is awake for a few tries, then sleeps in short slices, and a break of its run ends the
    // wait with a fault (kernel/lock_wait.h).
    void lock();
    // Takes it where nothing may raise (a painter's destructor, an encoder's row): the waiter
    // spins and yields until the holder lets go.
    void lockSteadily() noexcept;
    void unlock() noexcept;

private:
    // Whether the calling thread holds it, then taking it once more.
    bool takeAgain() noexcept;
    // Makes the calling thread, which has just taken the lock, its holder.
    void own() noexcept;

    SpinLock mu_;
    int32_t depth_ = 0;
    std::atomic<std::thread::id> owner_ {};
};

// Holds one lock for a member's run once threads may share values.
using ShareHold = ShareGuard<ShareLock>;

// Holds one lock as ShareHold does, taken steadily, where nothing may raise.
class SteadyShareHold {
public:
    explicit SteadyShareHold(ShareLock& mu) noexcept
        : mu_(threadsMayShare() ? &mu : nullptr) {
        if (mu_) mu_->lockSteadily();
    }
    ~SteadyShareHold() {
        if (mu_) mu_->unlock();
    }
    SteadyShareHold(const SteadyShareHold&) = delete;
    SteadyShareHold& operator=(const SteadyShareHold&) = delete;

private:
    ShareLock* mu_;
};

// The stores one member reads and writes: at most two (a pixmap and the matrix blitted onto it,
// a painter's pixmap and its tile); null where there is none.
struct StoreLocks {
    ShareLock* first = nullptr;
    ShareLock* second = nullptr;
};

// Holds the locks of the stores once threads may share values, taken in the order of their
// addresses (one store given twice is taken once). A break of the run while it waits for one
// lets go of what it holds and raises, as ShareLock::lock does.
class StoreHold {
public:
    explicit StoreHold(StoreLocks s);
    ~StoreHold();
    StoreHold(const StoreHold&) = delete;
    StoreHold& operator=(const StoreHold&) = delete;

private:
    StoreLocks held_;
};

// What a painter shares with the records it hands out (its stroke, fill and font, saved ones
// too, and its path builder): one lock, which every member of any of them holds, so that a
// record changed by one pip waits while another draws with the painter. A record keeps the lock
// after its painter is gone.
class SharesLock {
public:
    ShareLock& lock() const noexcept { return *lock_; }
    const std::shared_ptr<ShareLock>& sharedLock() const noexcept { return lock_; }

protected:
    explicit SharesLock(std::shared_ptr<ShareLock> l) noexcept
        : lock_(std::move(l)) { }

private:
    std::shared_ptr<ShareLock> lock_;
};

// The lock of the store a value keeps its pixels or cells in: a pixmap's or a matrix's; null for
// anything else (a decoded picture never changes).
ShareLock* storeLockOf(const Value& v) noexcept;

} // namespace orvek::graphics
