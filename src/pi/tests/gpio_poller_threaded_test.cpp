// The worker and the poller's thread: starts, stops that end or time out, reaping, and the
// poller sampling on its own, also with nothing taking from a full event loop.
#include "kernel/service_threads.h"
#include "pi/gpio_ctrl.h"
#include "pi/worker.h"
#include "session/event_loop.h"
#include "temp_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

namespace orvek::pi::test {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kLong {10000};

// A gate a body waits at whatever its stop signal says, until the test opens it.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

void untilNoServiceThreads() {
    while (liveServiceThreads() > 0)
        std::this_thread::yield();
}

TEST(WorkerThreaded, StartWhileRunningIsRefusedAndAStartAfterStopHasAFreshSignal) {
    Worker w("test-worker");
    for (int round = 0; round < 2; round++) {
        Gate started;
        std::atomic<bool> stoppedAtStart {true};
        auto body = [&](std::stop_token st) {
            stoppedAtStart = st.stop_requested();
            started.open();
            while (Worker::waitCancel(st, milliseconds(1)) != 2) { }
        };
        EXPECT_TRUE(w.cancelOrNil().stop_requested());
        ASSERT_EQ(w.start(body), nullptr);
        started.pass();
        EXPECT_FALSE(stoppedAtStart.load());
        EXPECT_TRUE(w.running());
        EXPECT_FALSE(w.cancelOrNil().stop_requested());
        Error again = w.start(body);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->text(), "worker test-worker is already running");
        EXPECT_TRUE(w.stop(kLong));
        EXPECT_FALSE(w.running());
        EXPECT_TRUE(w.stop(kLong));
    }
}

// A stop of 0 waits the stop bound; the worker stays running with its signal raised until a
// later stop, or a reap, sees the thread end.
TEST(WorkerThreaded, ATimedOutStopLeavesItRunningUntilTheEndIsSeen) {
    for (const bool byReap : {false, true}) {
        Worker w("test-worker");
        w.setStopBound(milliseconds(20));
        Gate gate;
        ASSERT_EQ(w.start([&](std::stop_token) { gate.pass(); }), nullptr);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_FALSE(w.stop(milliseconds(0)));
        EXPECT_GE(std::chrono::steady_clock::now() - before, milliseconds(20));
        EXPECT_TRUE(w.running());
        EXPECT_TRUE(w.cancelOrNil().stop_requested());
        EXPECT_FALSE(w.reap());
        gate.open();
        if (byReap) {
            untilNoServiceThreads();
            EXPECT_TRUE(w.reap());
        } else {
            EXPECT_TRUE(w.stop(kLong));
        }
        EXPECT_FALSE(w.running());
    }
}

TEST(WorkerThreaded, WaitCancelAnswers) {
    std::stop_source open, raised;
    raised.request_stop();
    EXPECT_EQ(Worker::waitCancel(open.get_token(), milliseconds(0)), 0);
    EXPECT_EQ(Worker::waitCancel(raised.get_token(), milliseconds(0)), 2);
    EXPECT_EQ(Worker::waitCancel(raised.get_token(), milliseconds(-5)), 2);
    EXPECT_EQ(Worker::waitCancel(raised.get_token(), kLong), 2);
    EXPECT_EQ(Worker::waitCancel(open.get_token(), milliseconds(1)), 1);
}

TEST(WorkerThreaded, AThreadThatCannotStartLeavesItIdle) {
    Worker w("test-worker");
    failNextServiceSpawns(1);
    const Error e = w.start([](std::stop_token) {});
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(w.running());
}

int32_t eventIndex(EventLoop& loop) {
    Value v;
    if (loop.pipe->pull(v) != QueueStatus::Ok) return -1;
    auto* e = v.as<Event>();
    return e ? e->index : -1;
}

// Without debouncing the worker posts every change it sees; the last watch gone, it stops and
// the pin reads its line again.
TEST(GpioPollerThreaded, TheWorkerPostsEachEdgeAndStopsAfterTheLastWatch) {
    TempBoard board;
    GpioCtrl& ctrl = GpioCtrl::inst();
    GpioPin& pin = ctrl.gpioByBCM(17);
    auto loop = makeRef<EventLoop>(16);
    pin.setOnHigh(MintEventFn(loop, nullptr, 7));
    pin.setOnLow(MintEventFn(loop, nullptr, 8));
    ASSERT_EQ(pin.setEnabled(true), nullptr);
    ASSERT_TRUE(ctrl.poller.waitForSweeps(1, kLong));
    board.chips().drive(17, 1);
    ASSERT_TRUE(ctrl.poller.waitForSweeps(1, kLong));
    EXPECT_EQ(loop->pipe->len(), 1);
    EXPECT_EQ(eventIndex(*loop), 7);
    board.chips().drive(17, 0);
    ASSERT_TRUE(ctrl.poller.waitForSweeps(1, kLong));
    EXPECT_EQ(eventIndex(*loop), 8);
    EXPECT_EQ(loop->pipe->len(), 0);

    GpioPin& debounced = ctrl.gpioByBCM(22);
    debounced.setDebounceMs(20);
    ASSERT_EQ(debounced.setEnabled(true), nullptr);
    ASSERT_TRUE(ctrl.poller.waitForSweeps(1, kLong));
    EXPECT_EQ(ctrl.poller.logicalFor(debounced), std::optional<bool>(false));
    ASSERT_EQ(pin.setEnabled(false), nullptr);
    EXPECT_TRUE(ctrl.poller.worker().running());
    board.chips().drive(22, 1);
    debounced.setDebounceMs(0);
    EXPECT_FALSE(ctrl.poller.worker().running());
    EXPECT_FALSE(debounced.haveLogic.load());
    EXPECT_TRUE(debounced.readValue());
}

// With the loop's pipe full and nothing taking from it, the poller waits in its post until the
// reset stops it; a new watch then samples again.
TEST(GpioPollerThreaded, AResetEndsAPostIntoAFullLoop) {
    TempBoard board;
    GpioCtrl& ctrl = GpioCtrl::inst();
    GpioPin& pin = ctrl.gpioByBCM(17);
    auto loop = makeRef<EventLoop>(1);
    loop->post(Value::ofInt(0));
    pin.setOnHigh(MintEventFn(loop, nullptr, 7));
    ASSERT_EQ(pin.setEnabled(true), nullptr);
    ASSERT_TRUE(ctrl.poller.waitForSweeps(1, kLong));
    board.chips().drive(17, 1);
    // The sweep that sees the rise waits for room, so no sweep ends any longer.
    EXPECT_FALSE(ctrl.poller.waitForSweeps(1, milliseconds(20)));
    ctrl.reset();
    EXPECT_FALSE(ctrl.poller.worker().running());
    EXPECT_EQ(loop->pipe->len(), 1);

    GpioPin& again = ctrl.gpioByBCM(22);
    again.setDebounceMs(5);
    ASSERT_EQ(again.setEnabled(true), nullptr);
    ASSERT_TRUE(ctrl.poller.waitForSweeps(1, kLong));
    EXPECT_EQ(ctrl.poller.logicalFor(again), std::optional<bool>(false));
}

// A worker whose thread ended after a timed-out stop is reaped by the next watch, which starts
// a fresh thread that samples.
TEST(GpioPollerThreaded, AWatchAfterATimedOutStopStartsAFreshThread) {
    TempBoard board;
    GpioCtrl& ctrl = GpioCtrl::inst();
    Worker& worker = ctrl.poller.worker();
    Gate gate;
    ASSERT_EQ(worker.start([&](std::stop_token) { gate.pass(); }), nullptr);
    EXPECT_FALSE(worker.stop(milliseconds(5)));
    gate.open();
    untilNoServiceThreads();
    GpioPin& pin = ctrl.gpioByBCM(22);
    pin.setDebounceMs(5);
    ASSERT_EQ(pin.setEnabled(true), nullptr);
    ASSERT_TRUE(ctrl.poller.waitForSweeps(1, kLong));
    EXPECT_EQ(ctrl.poller.logicalFor(pin), std::optional<bool>(false));
}

// Pin A's watch goes on one thread while pin B's comes on another, so that B's watch may find
// the worker still running just before the last watch's going stops it: whichever goes first,
// B is sampled after each round.
TEST(GpioPollerThreaded, AWatchAddedAsTheLastOneGoesIsSampled) {
    TempBoard board;
    GpioCtrl& ctrl = GpioCtrl::inst();
    GpioPin& a = ctrl.gpioByBCM(17);
    GpioPin& b = ctrl.gpioByBCM(22);
    ASSERT_EQ(a.setEnabled(true), nullptr);
    ASSERT_EQ(b.setEnabled(true), nullptr);
    for (int round = 0; round < 100; round++) {
        SCOPED_TRACE(round);
        a.setDebounceMs(5);
        std::latch both(2);
        std::thread unwatchA([&] {
            both.arrive_and_wait();
            a.setDebounceMs(0);
        });
        std::thread watchB([&] {
            both.arrive_and_wait();
            b.setDebounceMs(5);
        });
        unwatchA.join();
        watchB.join();
        ASSERT_TRUE(ctrl.poller.waitForSweeps(1, kLong));
        ASSERT_TRUE(ctrl.poller.logicalFor(b).has_value());
        b.setDebounceMs(0);
    }
}

} // namespace
} // namespace orvek::pi::test
