// Cycles made and dropped by long-lived pips: a collection stops them at their check points or
// in their waits, frees what only cycles hold while they live, and leaves what they still use.
#include "kernel/cycle_collector.h"
#include "kernel/heap_stats.h"
#include "kernel/task_tree.h"
#include "session/tests/pip_session_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace orvek {
namespace {

using namespace std::chrono_literals;

class CyclePipsThreaded : public testing::PipSession<> { };

// Each pip makes 2,000 lists that hold themselves and rings of two records, reports, and then
// waits on a hand-off pipe: the collection the host asks for meanwhile (or one a pip made at a
// check point before) frees every cycle while all 16 pips live, and the record each pip keeps
// stays with what it holds.
TEST_F(CyclePipsThreaded, CyclesOfWaitingPipsAreFreedWhileTheyLive) {
    EXPECT_EQ(
        run("64 pipe::new var: made 0 pipe::new var: done\n"
            ": ring DynamicObject.new^ >ys DynamicObject.new^ >zs z:peek y:.peer! y:peek z:.peer!"
            " ydrop zdrop ;\n"
            ": cycles drop DynamicObject.new^ >xs 1 x:.kept!\n"
            "  0 1999 range foreach List.new^ dup >ys y:.append^ ydrop ring /foreach\n"
            "  true made @ >pipe done @ pipe> drop x:.kept made @ >pipe xdrop ;\n"
            ": start 0 15 range foreach Pip.newPipParams^ spawn: cycles /foreach\n"
            "  0 15 range foreach made @ pipe> drop /foreach ;\n"
            ": finish 0 15 range foreach true done @ >pipe /foreach\n"
            "  0 0 15 range foreach made @ pipe> + /foreach $ ;\n"),
        "");
    ASSERT_GE(CycleCollector::collect(), 0);
    const uint64_t start = heapValuesLive();
    const uint64_t freedBefore = CycleCollector::stats().freed;
    EXPECT_EQ(run("start\n"), "");
    ASSERT_EQ(session_->task()->descendantCount.load(), 16);
    int64_t freed = -1;
    while (freed < 0)
        freed = CycleCollector::collect();
    EXPECT_GE(CycleCollector::stats().freed - freedBefore, 16u * 2000 * 3);
    EXPECT_EQ(session_->task()->descendantCount.load(), 16);
    const std::string out = run("finish\n");
    EXPECT_EQ(out, "16");
    ASSERT_TRUE(waitForEmptyTree());
    ASSERT_GE(CycleCollector::collect(), 0);
    EXPECT_LT(heapValuesLive(), start + 1000);
}

// Pips that make cycles without pause while the host collects again and again: the pips also
// collect at their own check points once enough candidates wait, stopping the others. When
// all have ended, what they made is gone.
TEST_F(CyclePipsThreaded, SixteenBusyPipsMakeCyclesWhileCollectionsRun) {
    EXPECT_EQ(
        run(": churn drop 0 2999 range foreach List.new^ dup >ys y:.append^ ydrop /foreach ;\n"
            ": start 0 15 range foreach Pip.newPipParams^ spawn: churn /foreach ;\n"),
        "");
    ASSERT_GE(CycleCollector::collect(), 0);
    const uint64_t start = heapValuesLive();
    const uint64_t collectionsBefore = CycleCollector::stats().collections;
    EXPECT_EQ(run("start\n"), "");
    while (session_->task()->descendantCount.load() != 0)
        (void)CycleCollector::collect();
    ASSERT_TRUE(waitForEmptyTree());
    ASSERT_GE(CycleCollector::collect(), 0);
    EXPECT_GT(CycleCollector::stats().collections, collectionsBefore + 1);
    // The 48,000 lists are gone; what stays is the run's own bookkeeping.
    EXPECT_LT(heapValuesLive(), start + 1000);
}

// Pips that hand lists to one another through one pipe, each list they make holding the one
// they take (and changed by its maker only), while the host collects again and again: the rings
// run through every pip's buffer, so the shares of a collection, examined and settled by the
// stopped pips at once, find the same garbage and claim its parts in any order, and a part one
// share claims may be held by what another claims. Each list goes once, and when all have ended
// nothing they made is left.
TEST_F(CyclePipsThreaded, ListsLinkedAcrossPipsAreFreedOnceWhileCollectionsRun) {
    EXPECT_EQ(run("64 pipe::new var: mix 64 pipe::new var: made\n"
                  ": link drop 0 2999 range foreach List.new^ dup mix @ >pipe mix @ pipe>\n"
                  "  >ys >xs y:peek x:.append^ xdrop ydrop /foreach\n"
                  "  true made @ >pipe ;\n"
                  ": start 0 15 range foreach Pip.newPipParams^ spawn: link /foreach ;\n"
                  ": finish 0 0 15 range foreach made @ pipe> drop 1 + /foreach $ ;\n"),
        "");
    ASSERT_GE(CycleCollector::collect(), 0);
    const uint64_t start = heapValuesLive();
    EXPECT_EQ(run("start\n"), "");
    while (session_->task()->descendantCount.load() != 0)
        (void)CycleCollector::collect();
    EXPECT_EQ(run("finish\n"), "16");
    ASSERT_TRUE(waitForEmptyTree());
    ASSERT_GE(CycleCollector::collect(), 0);
    EXPECT_LT(heapValuesLive(), start + 1000);
}

} // namespace
} // namespace orvek
