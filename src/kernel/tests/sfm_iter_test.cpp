// The walks over a small ordered map: insertion order, items added during the walk, the
// position before the first step, and the null iterator of a map that does not exist.
#include "frontend/interpret.h"
#include "kernel/sfm_iter.h"
#include "kernel/tests/test_support.h"

#include <utility>
#include <vector>

namespace orvek::testing {
namespace {

// The pairs a walk yields until getNext answers false, as (key, Int value).
std::vector<std::pair<std::string, int32_t>> walk(Iterator& it) {
    std::vector<std::pair<std::string, int32_t>> seen;
    while (it.getNext()) {
        const Value v = it.current();
        auto* kv = dynamic_cast<KeyValue*>(v.asObject());
        if (!kv) {
            ADD_FAILURE() << "not a KeyValue";
            break;
        }
        seen.emplace_back(std::string(kv->key.asStr()), kv->value.asInt());
    }
    return seen;
}

TEST(SFMIterator, YieldsPairsInInsertionOrderThenStaysAtTheEnd) {
    requireRuntime();
    SFM<Value> m;
    m.add("zeta", Value::ofInt(1));
    m.add("alpha", Value::ofInt(2));
    m.add("mid", Value::ofInt(3));
    m.set("zeta", Value::ofInt(4));
    const Value v = getIter(&m);
    Iterator* it = iteratorOf(v);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(faultOf([&] { (void)it->current(); }), "SFM.ItemAt: index -1 out of range for len 3");
    using Seen = std::vector<std::pair<std::string, int32_t>>;
    EXPECT_EQ(walk(*it), (Seen {{"zeta", 4}, {"alpha", 2}, {"mid", 3}}));
    EXPECT_FALSE(it->getNext());
    // The position stays on the last item.
    const Value lastPair = it->current();
    auto* last = dynamic_cast<KeyValue*>(lastPair.asObject());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->key.asStr(), "mid");
}

// The count is read at every step: items appended mid-walk are visited, also once the map has
// grown past its index threshold.
TEST(SFMIterator, VisitsItemsAddedDuringTheWalk) {
    requireRuntime();
    SFM<Value> m;
    m.add("first", Value::ofInt(0));
    const Value v = getIter(&m);
    Iterator* it = iteratorOf(v);
    ASSERT_TRUE(it->getNext());
    const int32_t total = static_cast<int32_t>(SFM<Value>::kIndexThreshold) + 2;
    for (int32_t i = 1; i < total; i++)
        m.add("f" + std::to_string(i), Value::ofInt(i));
    int32_t visited = 1;
    while (it->getNext())
        visited++;
    EXPECT_EQ(visited, total);
    EXPECT_TRUE(m.hasIndex());
}

TEST(SFMIterator, AnAbsentMapGivesTheNullIter) {
    const Value v = getIter<Value>(nullptr);
    EXPECT_EQ(v.asObject(), nullIter().asObject());
    EXPECT_FALSE(iteratorOf(v)->getNext());
}

TEST(NullIter, HasNoItemsAndFaultsForTheCurrentOne) {
    const Value v = nullIter();
    Iterator* it = iteratorOf(v);
    ASSERT_NE(it, nullptr);
    EXPECT_FALSE(it->getNext());
    EXPECT_FALSE(it->getNext());
    EXPECT_EQ(faultOf([&] { (void)it->current(); }), "NullIter.Current: called");
    EXPECT_EQ(nullIter().asObject(), v.asObject());
}

TEST(NullIter, AForeachOverItRunsZeroTimes) {
    requireRuntime();
    auto s = Session::create(SessionKind::Local);
    ASSERT_TRUE(s.ok());
    Ref<Session> session = std::move(s).value();
    session->provider()->dataStack.push(nullIter());
    const InterpretResult r = interpretSource(session->task(), session->provider(),
        ": walk foreach \"item\" $ /foreach \"done\" $ ; walk");
    EXPECT_EQ(r.error, nullptr);
    EXPECT_EQ(r.output, "done");
}

} // namespace
} // namespace orvek::testing
