// How the words make and grow the stores that garbage cycles may hold the memory of: a list's
// items, a map's or a set's table, a text, pixels, cells. Garbage cycles give their memory
// back only in a collection, so a word that needs a store does not take more memory while
// they wait: a store refused for memory is asked for once more after a full collection across
// every thread, and a large fresh store that makes a collection due is made after it.
//
// A collection runs only where its thread holds every value it still uses by a counted
// reference and holds no lock that the collection takes (each container's, while it walks it)
// or that a member waits for outside a stopped wait, as at a check point: in the body of a
// word, around the step that makes or grows the store, never under a container's guard. Host
// code, which may run under one (a list made while a map is locked), keeps its refusal as it
// was.
#pragma once

#include "kernel/alloc_debt.h"
#include "kernel/collector_gate.h"
#include "kernel/cycle_collector.h"

#include <cstdint>
#include <new>
#include <optional>

namespace orvek {

namespace store_room_detail {
inline constinit thread_local uint32_t tOpen = 0;
} // namespace store_room_detail

// Runs `ask`, a word's step that grows a store or makes one of a size it does not know first,
// and that leaves everything as it was when it throws; when the system refuses it memory
// (std::bad_alloc), collects and runs it once more. The step takes whatever guard it needs
// inside, so that the guard is let go before the collection.
template <class Ask> decltype(auto) askWithRoom(Ask&& ask) {
    // One call of ask, so that the step is inlined as it was without the second asking.
    for (bool collected = false;; collected = true) {
        try {
            return ask();
        } catch (const std::bad_alloc&) {
            if (collected || !CycleCollector::collectForStore()) throw;
        }
    }
}

// Opened by a word about to make a fresh store of `bytes` through a maker, around the maker's
// call only: when these bytes make a collection due, it runs first. While a room is open, the
// maker's askForStore collects and asks once more when refused, and its fillFresh fills a
// large store as a stopped member.
class StoreRoom {
public:
    explicit StoreRoom(uint64_t bytes) noexcept {
        CycleCollector::collectBeforeStore(bytes);
        store_room_detail::tOpen++;
    }
    ~StoreRoom() { store_room_detail::tOpen--; }
    StoreRoom(const StoreRoom&) = delete;
    StoreRoom& operator=(const StoreRoom&) = delete;
};

// For a maker that reports a refusal in words of its own (a list's "cannot allocate room"):
// `ask` refused inside a StoreRoom runs once more after a collection; elsewhere the refusal
// goes to the maker as before.
template <class Ask> decltype(auto) askForStore(Ask&& ask) {
    for (bool collected = false;; collected = true) {
        try {
            return ask();
        } catch (const std::bad_alloc&) {
            if (collected || store_room_detail::tOpen == 0 || !CycleCollector::collectForStore())
                throw;
        }
    }
}

// For a maker: makes and fills a fresh store of `bytes`, one that no container and no other
// thread reaches yet. Inside a StoreRoom a large one is filled as a stopped member: the pages
// of a fresh block can be slow to come (tens of milliseconds for 16 MB on a loaded machine),
// and a collection that waited for them would give up and leave its garbage to grow, while
// the filling touches nothing a collection walks.
template <class Fill> decltype(auto) fillFresh(uint64_t bytes, Fill&& fill) {
    std::optional<StoppedWait> stopped;
    if (store_room_detail::tOpen > 0 && bytes >= alloc_debt::kStep) stopped.emplace();
    return fill();
}

// A word's fresh store of `bytes`, made and filled by `make`, which touches nothing but what it
// makes: a large one in a StoreRoom, filled as a stopped member, and either asked for once more
// after a collection when refused.
template <class Make> decltype(auto) makeStore(uint64_t bytes, Make&& make) {
    if (bytes < alloc_debt::kStep) return askWithRoom(make);
    const StoreRoom room(bytes);
    return askForStore([&]() -> decltype(auto) { return fillFresh(bytes, make); });
}

} // namespace orvek
