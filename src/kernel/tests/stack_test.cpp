// The bounded stacks: limits, messages naming each stack, positions, snapshots.
#include "kernel/run_provider.h"
#include "kernel/tests/test_support.h"

namespace orvek {
namespace {

using testing::faultOf;

TEST(Stack, LimitsAndMessagesOfEveryProviderStack) {
    RunProvider rp(1024, 1024, 256);
    struct Case {
        ValueStack* stack;
        const char* name;
        int32_t limit;
    } cases[] = {
        {&rp.dataStack, "dataStack", 1024},
        {&rp.oStack, "oStack", 1024},
        {&rp.tempStack, "tStack", 256},
        {&rp.xStack, "xStack", 256},
        {&rp.yStack, "yStack", 256},
        {&rp.zStack, "zStack", 256},
    };
    // Both underflow checks need the stack still empty, so they come before the loop that fills it
    // to its limit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(faultOf([&] { c.stack->pop(); }), std::string("Stack underflow: ") + c.name);
        EXPECT_EQ(faultOf([&] { c.stack->peek(); }), std::string("Stack underflow: ") + c.name);
        for (int32_t i = 0; i < c.limit; i++)
            c.stack->push(Value::ofInt(i));
        // The refused push must leave the length at the limit. The valid positions of a full
        // dataStack are then 0 to 1023, which makes get(1024) the first one out of range.
        EXPECT_EQ(
            faultOf([&] { c.stack->push(Value()); }), std::string("Stack overflow: ") + c.name);
        EXPECT_EQ(c.stack->len(), c.limit);
        EXPECT_EQ(faultOf([&] { c.stack->get(c.limit); }),
            std::string("Stack index out of range: ") + c.name);
    }
    EXPECT_EQ(faultOf([&] { rp.returnStack.peek(); }), "Stack underflow: returnStack");
}

// at() and removeAt() count from the top, get() from the bottom: with 10, 20, 30 pushed, at(0) is
// 30 and get(0) is 10. Past the end, at(3) faults as an underflow, get(3) as an index out of
// range.
TEST(Stack, PositionsFromTopAndBottom) {
    ValueStack s("s", 8, 32);
    for (int32_t v : {10, 20, 30})
        s.push(Value::ofInt(v));
    EXPECT_EQ(s.at(0).asInt(), 30);
    EXPECT_EQ(s.at(2).asInt(), 10);
    EXPECT_EQ(faultOf([&] { s.at(3); }), "Stack underflow: s");
    EXPECT_EQ(s.get(0).asInt(), 10);
    EXPECT_EQ(faultOf([&] { s.get(3); }), "Stack index out of range: s");
    // Position 2 from the top is the bottom item, so 10 goes and the two above it keep their
    // order.
    EXPECT_EQ(s.removeAt(2).asInt(), 10);
    EXPECT_EQ(s.at(0).asInt(), 30);
    EXPECT_EQ(s.at(1).asInt(), 20);
    EXPECT_EQ(s.removeAt(0).asInt(), 30);
    ValueStack empty("e", 8);
    EXPECT_EQ(faultOf([&] { empty.removeAt(0); }), "Stack underflow: e");
}

TEST(Stack, PopReleasesAndReusesSlot) {
    ValueStack s("s", 8, 32);
    Value str = Value::ofStr("x");
    s.push(str);
    // One reference is held by str, the other by the stack's slot; the pop must give the second
    // back at once.
    EXPECT_EQ(str.heapObject()->refCount(), 2);
    const size_t storage = s.storageLen();
    s.pop();
    EXPECT_EQ(str.heapObject()->refCount(), 1);
    s.push(Value::ofInt(1));
    // An unchanged storage length shows that the push took the popped slot again.
    EXPECT_EQ(s.storageLen(), storage);
    s.clear();
    EXPECT_EQ(s.len(), 0);
}

TEST(Stack, SnapshotAndRestore) {
    ValueStack s("s", 3);
    EXPECT_TRUE(s.snapshotItems().empty());
    for (int32_t v : {1, 2})
        s.push(Value::ofInt(v));
    // The snapshot is a copy: overwriting its first item leaves the stack's 1 in place.
    std::vector<Value> snap = s.snapshotItems();
    snap[0] = Value::ofInt(99);
    EXPECT_EQ(s.get(0).asInt(), 1);
    std::vector<Value> three {Value::ofInt(7), Value::ofInt(8), Value::ofInt(9)};
    // Restoring replaces the contents. Added to the two items already there, these three would
    // exceed the limit of 3.
    s.restoreItems(three);
    three[0] = Value::ofInt(0);
    EXPECT_EQ(s.get(0).asInt(), 7);
    std::vector<Value> four(4, Value::ofInt(1));
    EXPECT_EQ(faultOf([&] { s.restoreItems(four); }), "Stack restore overflow: s");
    EXPECT_EQ(s.len(), 3);
    s.restoreItems({});
    EXPECT_EQ(s.len(), 0);
}

} // namespace
} // namespace orvek
