// Freeing without one native frame per level: deep chains and trees are freed whole, within a
// bounded stack, by the time the release that started it returns; a Hold keeps frees waiting.
#include "kernel/release_queue.h"
#include "kernel/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orvek {
namespace {

// What the nodes' destructors saw: how many ran, and the lowest and highest stack address of
// their frames.
struct Census {
    int64_t freed = 0;
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
    uintptr_t spread() const { return high > low ? high - low : 0; }
};

// A node holding values, as a list or a record does.
class Node final : public Object {
public:
    explicit Node(Census* census)
        : census_(census) { }
    ~Node() override {
        const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        census_->low = std::min(census_->low, here);
        census_->high = std::max(census_->high, here);
        census_->freed++;
    }
    std::vector<Value> held;
    std::string hostTypeName() const override { return "Node"; }

private:
    Census* census_;
};

Node* newNode(Census& c) {
    return new Node(&c);
}

// A chain of n nodes, each holding the next one; the value holds the first.
Value chain(Census& c, int64_t n) {
    Value next;
    for (int64_t i = 0; i < n; i++) {
        Node* node = newNode(c);
        node->held.push_back(std::move(next));
        next = Value::ofObject(node);
    }
    return next;
}

// Frames a level of plain recursion would take are far more than this over a million levels;
// the queue keeps the whole free within a few dozen levels.
constexpr uintptr_t kStackBound = 512 * 1024;

TEST(ReleaseQueue, DeepChainsAndTreesAreFreedWholeWithinABoundedStack) {
    struct Case {
        const char* name;
        int64_t width;
        int64_t depth;
    };
    const Case kCases[] = {
        {"one node", 1, 1},
        {"a chain as deep as the direct limit", 1, ReleaseQueue::kDirectDepth},
        {"a chain one deeper", 1, ReleaseQueue::kDirectDepth + 1},
        {"a chain a million deep", 1, 1000000},
        {"a root over many chains", 2000, 500},
        {"a wide root", 200000, 1},
    };
    for (const Case& c : kCases) {
        Census census;
        {
            Node* root = newNode(census);
            for (int64_t i = 0; i < c.width; i++)
                root->held.push_back(chain(census, c.depth));
            Value v = Value::ofObject(root);
        }
        EXPECT_EQ(census.freed, 1 + c.width * c.depth) << c.name;
        EXPECT_LT(census.spread(), kStackBound) << c.name;
        EXPECT_EQ(ReleaseQueue::waiting(), 0u) << c.name;
    }
}

// Objects dropped while a Hold lives wait, also inside nested holds, and are freed, deep ones
// included, when the last hold ends.
TEST(ReleaseQueue, AHoldKeepsFreesWaitingUntilItsEnd) {
    Census census;
    {
        ReleaseQueue::Hold outer;
        {
            Value a = chain(census, 3);
            Value b = chain(census, 100000);
        }
        EXPECT_EQ(census.freed, 0);
        EXPECT_EQ(ReleaseQueue::waiting(), 2u);
        {
            ReleaseQueue::Hold inner;
            Value c = chain(census, 1);
        }
        EXPECT_EQ(census.freed, 0);
        EXPECT_EQ(ReleaseQueue::waiting(), 3u);
    }
    EXPECT_EQ(census.freed, 3 + 100000 + 1);
    EXPECT_EQ(ReleaseQueue::waiting(), 0u);
    EXPECT_LT(census.spread(), kStackBound);
}

} // namespace
} // namespace orvek
