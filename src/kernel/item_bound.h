// The bound of every store whose length the language reads as an Int: the lists of every
// element kind, the maps, the sets and a table's rows. A store of more than 2147483647 items
// would read a negative length, so each operation that grows one asks first.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace orvek {

inline constexpr int32_t kMaxItems = INT32_MAX;

namespace detail {
// The bound in force: kMaxItems, unless a test lowered it to reach it with a few items, since
// no test may ask for the memory of two thousand million.
inline std::atomic<int32_t> itemBound {kMaxItems};
} // namespace detail

inline int32_t itemBound() noexcept {
    return detail::itemBound.load(std::memory_order_relaxed);
}

// Faults "WHO: cannot hold more than N items" with the bound in force.
[[noreturn]] __attribute__((cold)) void raiseTooManyItems(std::string_view who);

// Refuses a store of n items past the bound, naming the store ("ByteList", "Map"); asked
// before anything changes, with the counts added in 64 bits so that a 32-bit board's sizes
// cannot wrap.
inline void checkItemCount(uint64_t n, std::string_view who) {
    if (n > static_cast<uint64_t>(itemBound())) [[unlikely]]
        raiseTooManyItems(who);
}

// Lowers the bound for the whole process, or puts it back with kMaxItems; for tests.
void setItemBoundForTests(int32_t n) noexcept;

} // namespace orvek
