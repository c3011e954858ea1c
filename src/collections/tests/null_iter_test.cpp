// The null iterator: never an item, a fault for the current one, and a foreach that does not run.
#include "collections/range.h"
#include "frontend/interpret.h"
#include "kernel/tests/test_support.h"

namespace orvek::testing {
namespace {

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
