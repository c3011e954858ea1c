// The key latch and the EventEscFn sources: which codes are latched, that a poll takes a key
// once, and which sources post an event for a key, in which order.
#include "collections/list.h"
#include "kernel/tests/test_support.h"
#include "session/key_events.h"
#include "types/dynamic_object.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

// The latch and the event loop's pipe are reached through free functions and outlive a fixture
// object. Both are emptied before each test, and the pipe again afterwards, so no key or event
// leaks into the next test.
class KeyEventsThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        testing::requireRuntime();
        clearEscFn();
        drain();
    }
    void TearDown() override { drain(); }

    static Pipe& loopPipe() { return *getEventLoop().pipe; }
    static void drain() {
        Value v;
        // The fatal check also leaves the loop when a pull fails; otherwise a length that stayed
        // above zero would keep it spinning.
        while (loopPipe().len() > 0)
            ASSERT_EQ(loopPipe().pull(v), QueueStatus::Ok);
    }
    // The sources and codes of the events waiting in the loop, in order.
    static std::vector<std::pair<const Object*, int32_t>> posted() {
        // Reading empties the pipe, so each call returns just the events posted since the last
        // one. The sources are bare pointers, used for comparing identity, and the tests hold the
        // references that keep them alive.
        std::vector<std::pair<const Object*, int32_t>> out;
        Value v;
        while (loopPipe().len() > 0) {
            EXPECT_EQ(loopPipe().pull(v), QueueStatus::Ok);
            const auto* e = v.as<Event>();
            EXPECT_NE(e, nullptr);
            // EXPECT_NE does not stop the function, so a value that is no Event must be skipped
            // before it is dereferenced.
            if (!e) continue;
            const auto* params = e->params.as<AnyList>();
            out.emplace_back(e->source.asObject(), params->atAsAny(0).asInt());
        }
        return out;
    }
    // The tests pull the events themselves and look only at source and code, so what the handler's
    // method does plays no part.
    static Ref<MethodRef> handler() { return newMethodRef(Value::of(newDynamicObject()), "clone"); }
};

TEST_F(KeyEventsThreaded, TheLatchKeepsTheNewestKeyUntilTakenOnce) {
    struct Case {
        const char* name;
        std::vector<int32_t> keys;
        int32_t want;
    };
    // Code 0 is a real key, Esc, which is why an empty latch answers -1. In the third row 3 is
    // latched, then 13, -1 and 99 are ignored, so 3 is still there to take.
    const Case kCases[] = {
        {"F5 then Esc", {5, 0}, 0},
        {"F12", {12}, 12},
        {"codes outside 0 to 12 change nothing", {3, 13, -1, 99}, 3},
        {"nothing latched", {}, -1},
    };
    for (const Case& c : kCases) {
        for (int32_t k : c.keys)
            latchEscFn(k);
        EXPECT_EQ(takeEscFn(), c.want) << c.name;
        // The first take emptied the latch, which also leaves it clean for the next row.
        EXPECT_EQ(takeEscFn(), -1) << c.name;
    }
    latchEscFn(7);
    clearEscFn();
    EXPECT_EQ(takeEscFn(), -1);
}

TEST_F(KeyEventsThreaded, StartedSourcesPostEachKeyInTheOrderTheyWereMade) {
    Ref<EventEscFn> first = newEventEscFn(handler());
    Ref<EventEscFn> second = newEventEscFn(handler());
    // A key latched before the sources start is not kept for them: the next check after starting
    // sees key 2 alone.
    latchEscFn(1);
    EXPECT_TRUE(posted().empty()) << "not started";
    first->start();
    second->start();
    latchEscFn(2);
    using Post = std::pair<const Object*, int32_t>;
    // One key gives one event per started source, first ahead of second.
    EXPECT_EQ(posted(), (std::vector<Post> {{first.get(), 2}, {second.get(), 2}}));
    first->stop();
    latchEscFn(3);
    EXPECT_EQ(posted(), (std::vector<Post> {{second.get(), 3}}));
    // A stopped source can be started again, but a closed one stays silent even after start. Key 0
    // is therefore posted by first alone, and 13 is out of range and posts nothing.
    first->start();
    second->close();
    second->start();
    latchEscFn(0);
    latchEscFn(13);
    EXPECT_EQ(posted(), (std::vector<Post> {{first.get(), 0}}));
    EXPECT_TRUE(second->closed());
    first->close();
    // Closing a source that is already closed is allowed.
    first->close();
    latchEscFn(4);
    EXPECT_TRUE(posted().empty());
}

} // namespace
} // namespace orvek
