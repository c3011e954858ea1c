// The service-thread hub: threads are counted while they run and joined once they end, their
// captures are gone when a wait returns, one stop ends them all (also those a stop starts), a
// thread the system cannot start is an error, and an exception ends its own thread only.
#include "kernel/blocking_queue.h"
#include "kernel/service_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace orvek {
namespace {

using namespace std::chrono_literals;

// A thread that waits on its token for as long as it is not stopped.
ServiceFn waitForStop() {
    return [](std::stop_token st) { (void)sleepFor(std::chrono::hours(1), st); };
}

TEST(ServiceThreadsThreaded, AThreadIsCountedWhileItRunsAndItsCapturesGoBeforeTheWaitReturns) {
    const int32_t before = liveServiceThreads();
    auto gate = std::make_shared<BlockingQueue<int>>(1);
    auto held = std::make_shared<int>(7);
    Outcome<ServiceThread> t = spawnServiceThread("gated", [gate, held](std::stop_token st) {
        int v = 0;
        (void)gate->pop(v, st);
    });
    ASSERT_TRUE(t) << t.error()->text();
    EXPECT_EQ(liveServiceThreads(), before + 1);
    EXPECT_TRUE(t.value().running());
    EXPECT_EQ(held.use_count(), 2);
    gate->push(1);
    t.value().wait();
    EXPECT_FALSE(t.value().running());
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(liveServiceThreads(), before);
}

TEST(ServiceThreadsThreaded, OneStopEndsEveryThreadAlsoThoseAStopStarts) {
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(spawnServiceThread("waiter", waitForStop()));
    // A thread whose stop starts another one, which the same stop must end too.
    ASSERT_TRUE(spawnServiceThread("starter", [](std::stop_token st) {
        const std::stop_callback start(st, [] { (void)spawnServiceThread("late", waitForStop()); });
        (void)sleepFor(std::chrono::hours(1), st);
    }));
    EXPECT_EQ(liveServiceThreads(), 4);
    EXPECT_TRUE(stopServiceThreads(20s));
    EXPECT_EQ(liveServiceThreads(), 0);
    // The hub serves again afterwards.
    Outcome<ServiceThread> again = spawnServiceThread("again", [](std::stop_token) {});
    ASSERT_TRUE(again);
    again.value().wait();
    EXPECT_TRUE(waitForServiceThreads(20s));
}

TEST(ServiceThreadsThreaded, AThreadThatCannotStartIsAnError) {
    failNextServiceSpawns(1);
    bool ran = false;
    Outcome<ServiceThread> refused
        = spawnServiceThread("refused", [&ran](std::stop_token) { ran = true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error()->text(), "cannot start a thread: Resource temporarily unavailable");
    EXPECT_EQ(liveServiceThreads(), 0);
    Outcome<ServiceThread> next = spawnServiceThread("next", [](std::stop_token) {});
    ASSERT_TRUE(next);
    next.value().wait();
    EXPECT_FALSE(ran);
}

TEST(ServiceThreadsThreaded, AnExceptionEndsItsOwnThreadOnly) {
    ASSERT_TRUE(spawnServiceThread("calm", waitForStop()));
    ::testing::internal::CaptureStderr();
    Outcome<ServiceThread> t = spawnServiceThread(
        "boom", [](std::stop_token) { throw std::runtime_error("went wrong"); });
    ASSERT_TRUE(t);
    t.value().wait();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "service thread boom: went wrong\n");
    EXPECT_EQ(liveServiceThreads(), 1);
    EXPECT_TRUE(stopServiceThreads(20s));
}

TEST(ServiceThreadsThreaded, AWaitOnTheThreadItselfReturnsAtOnce) {
    auto self = std::make_shared<ServiceThread>();
    auto started = std::make_shared<BlockingQueue<int>>(1);
    Outcome<ServiceThread> t = spawnServiceThread("self", [self, started](std::stop_token) {
        int v = 0;
        (void)started->pop(v);
        self->wait();
    });
    ASSERT_TRUE(t);
    *self = t.value();
    started->push(1);
    t.value().wait();
    EXPECT_EQ(liveServiceThreads(), 0);
}

} // namespace
} // namespace orvek
