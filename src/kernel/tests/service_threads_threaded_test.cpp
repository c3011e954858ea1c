// The service-thread hub: threads are counted while they run and joined once they end, their
// captures are gone when a wait returns, one stop ends them all (also those a stop starts), a
// thread the system cannot start is an error, an exception ends its own thread only, and a
// thread slow to leave holds up no other thread's end.
#include "kernel/blocking_queue.h"
#include "kernel/service_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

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

// The threads of the process the system runs now, those that ended but were not joined aside.
int systemThreads() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        n++;
    return n;
}

// Held by the thread that uses it, whose end then waits in the destructor until the flag is set:
// the last steps of a thread after its function, slowed as a loaded machine may slow them.
std::atomic<bool> exitMayGoOn {false};
struct SlowExit {
    ~SlowExit() { exitMayGoOn.wait(false); }
};
thread_local SlowExit slowExit;

// While one ended thread is slow to leave the system, a hundred threads started and ended one
// after another each leave it as soon as they end: none waits for that one, nor for another that
// waits for it. The threads are joined all the same once the slow one has left.
TEST(ServiceThreadsThreaded, AThreadSlowToLeaveHoldsUpNoOtherThreadsEnd) {
    // A first thread, so that whatever the runtime starts beside the first one is counted before.
    Outcome<ServiceThread> first = spawnServiceThread("first", [](std::stop_token) {});
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitForServiceThreads(20s));
    const int before = systemThreads();
    exitMayGoOn = false;
    Outcome<ServiceThread> slow
        = spawnServiceThread("slow", [](std::stop_token) { (void)&slowExit; });
    ASSERT_TRUE(slow);
    slow.value().wait();
    for (int i = 0; i < 100; i++) {
        Outcome<ServiceThread> quick = spawnServiceThread("quick", [](std::stop_token) {});
        ASSERT_TRUE(quick);
        quick.value().wait();
    }
    // The slow thread, one that joins it, and one just ended may be left.
    int left = systemThreads() - before;
    for (int i = 0; i < 2000 && left > 3; i++) {
        std::this_thread::sleep_for(10ms);
        left = systemThreads() - before;
    }
    EXPECT_LE(left, 3);
    exitMayGoOn = true;
    exitMayGoOn.notify_all();
    EXPECT_TRUE(waitForServiceThreads(20s));
    // Fewer than before where the first thread was still leaving when they were counted, as
    // under an emulator.
    for (int i = 0; i < 2000 && systemThreads() > before; i++)
        std::this_thread::sleep_for(10ms);
    EXPECT_LE(systemThreads(), before);
}

} // namespace
} // namespace orvek
