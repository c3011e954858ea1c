// The ways a word asks for a store: refused for memory, the store is asked for once more after
// a collection has freed what garbage cycles held, and only where the word vouched that a
// collection may run; a store refused again is refused for good, after one collection.
#include "kernel/store_room.h"
#include "kernel/tests/counted_cell.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

namespace orvek {
namespace {

using Cell = test_support::CountedCell;

// What a request ended in, and how often the store was asked for.
struct Outcome {
    std::string result;
    int asks = 0;
    int freed = 0;
};

// A cycle of two cells is dropped, so that only a collection frees it; then the store is asked
// for through `way`. The store is refused while the cycle lives, or always when `never`.
// What the request left of the cycle is counted before a collection frees the rest.
Outcome ask(const std::function<int(const std::function<int()>&)>& way, bool never) {
    Outcome o;
    int freed = 0;
    {
        Ref<Cell> a = makeRef<Cell>(&freed);
        Ref<Cell> b = makeRef<Cell>(&freed);
        a->held = Value::of(b);
        b->held = Value::of(a);
    }
    const std::function<int()> store = [&o, &freed, never] {
        o.asks++;
        if (never || freed < 2) throw std::bad_alloc();
        return 7;
    };
    try {
        o.result = std::to_string(way(store));
    } catch (const std::bad_alloc&) {
        o.result = "refused";
    }
    o.freed = freed;
    EXPECT_GE(CycleCollector::collect(), 0);
    EXPECT_EQ(freed, 2);
    return o;
}

TEST(StoreRoom, ARefusedStoreIsAskedForOnceMoreAfterACollection) {
    using Way = std::function<int(const std::function<int()>&)>;
    struct Case {
        const char* name;
        Way way;
        bool never;
        Outcome want;
    };
    const Case cases[] = {
        {"a word's step", [](const auto& s) { return askWithRoom(s); }, false, {"7", 2, 2}},
        {"a maker in a room",
            [](const auto& s) {
                const StoreRoom room(0);
                return askForStore(s);
            },
            false, {"7", 2, 2}},
        {"a fresh store", [](const auto& s) { return makeStore(uint64_t {64} << 20, s); }, false,
            {"7", 1, 2}},
        // Host code outside a room may hold a container's guard: its refusal stands, and the
        // cycle waits for a paced collection.
        {"a maker outside a room", [](const auto& s) { return askForStore(s); }, false,
            {"refused", 1, 0}},
        {"a store there is no room for", [](const auto& s) { return askWithRoom(s); }, true,
            {"refused", 2, 2}},
    };
    ASSERT_GE(CycleCollector::collect(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = ask(c.way, c.never);
        EXPECT_EQ(got.result, c.want.result);
        EXPECT_EQ(got.asks, c.want.asks);
        EXPECT_EQ(got.freed, c.want.freed);
    }
}

} // namespace
} // namespace orvek
