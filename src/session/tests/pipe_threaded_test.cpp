// Pipes between threads: the hand-off, waiting for room, closing with values queued, waits
// that a stop ends, the clocks of ticker and timer pipes, and a run broken while it waits.
#include "kernel/tests/test_support.h"
#include "session/pipe.h"
#include "text/date_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orvek {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PipeThreaded : public ::testing::Test {
protected:
    // Runs before each test body, so the runtime is required before a test makes its first pipe or
    // value.
    void SetUp() override { testing::requireRuntime(); }
};

TEST_F(PipeThreaded, AHandOffPushWaitsForAPuller) {
    Ref<Pipe> p = newPipe(0);
    std::atomic<bool> pushed {false};
    std::thread pusher([&] {
        EXPECT_TRUE(p->push(Value::ofInt(7)));
        pushed = true;
    });
    // The pause gives the pusher time to reach its wait. A pusher that starts late leaves the flag
    // false too, so slow scheduling cannot fail this check.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(pushed);
    EXPECT_EQ(p->len(), 0);
    Value v;
    EXPECT_EQ(p->pull(v), QueueStatus::Ok);
    // The pull can return before the pusher has stored its flag, so the flag is read only after
    // the join.
    pusher.join();
    EXPECT_TRUE(pushed);
    EXPECT_EQ(v.asInt(), 7);
}

TEST_F(PipeThreaded, AFullPipeHoldsAPushUntilAPull) {
    Ref<Pipe> p = newPipe(2);
    ASSERT_TRUE(p->push(Value::ofInt(1)));
    ASSERT_TRUE(p->push(Value::ofInt(2)));
    std::atomic<bool> pushed {false};
    std::thread pusher([&] {
        EXPECT_TRUE(p->push(Value::ofInt(3)));
        pushed = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(pushed);
    Value v;
    // Values come out in push order. The third pull depends on the first: taking 1 makes the room
    // that lets the waiting push of 3 finish.
    for (int want : {1, 2, 3}) {
        ASSERT_EQ(p->pull(v), QueueStatus::Ok);
        EXPECT_EQ(v.asInt(), want);
    }
    pusher.join();
}

TEST_F(PipeThreaded, ClosingWakesWaitersAndKeepsTheQueue) {
    struct Case {
        const char* name;
        int32_t capacity;
        int prefill;
        // Picks which side the waiter thread takes: a push that must fault, or a pull that must
        // report Closed.
        bool pushWaits;
    };
    const Case kCases[] = {
        {"puller on an empty pipe", 1, 0, false},
        {"pusher on a full pipe", 1, 1, true},
        {"pusher on a hand-off", 0, 0, true},
    };
    for (const Case& c : kCases) {
        Ref<Pipe> p = newPipe(c.capacity);
        for (int i = 0; i < c.prefill; i++)
            ASSERT_TRUE(p->push(Value::ofInt(i)));
        std::thread waiter([&] {
            if (c.pushWaits) {
                // A push caught waiting by the close faults, while a pull in the same position
                // returns a status. The fault is caught on the waiter's own thread, as an
                // exception leaving a thread function would end the process.
                EXPECT_EQ(testing::faultOf([&] { p->push(Value::ofInt(9)); }),
                    "Pipe.Push: pipe is closed")
                    << c.name;
            } else {
                Value v;
                EXPECT_EQ(p->pull(v), QueueStatus::Closed) << c.name;
            }
        });
        std::this_thread::sleep_for(10ms);
        p->close();
        // Closing again must neither fault nor disturb what is queued.
        p->close();
        waiter.join();
        EXPECT_TRUE(p->isClosed());
        Value v;
        // Closed is reported only once the queue is drained. With capacity 1 and prefill 1, the
        // first pull gives 0 and the next gives Closed, so the interrupted 9 never got in.
        for (int i = 0; i < c.prefill; i++) {
            ASSERT_EQ(p->pull(v), QueueStatus::Ok) << c.name;
            EXPECT_EQ(v.asInt(), i);
        }
        EXPECT_EQ(p->pull(v), QueueStatus::Closed) << c.name;
    }
}

TEST_F(PipeThreaded, AStopEndsEveryWait) {
    // One pipe has nothing to pull and the other has no room, so a single stop source must end
    // both kinds of wait.
    Ref<Pipe> empty = newPipe(1);
    Ref<Pipe> full = newPipe(1);
    ASSERT_TRUE(full->push(Value::ofInt(1)));
    std::stop_source stop;
    std::thread puller([&] {
        Value v;
        EXPECT_EQ(empty->pull(v, stop.get_token()), QueueStatus::Cancelled);
    });
    // A stopped push returns false, unlike one ended by a close, which faults.
    std::thread pusher([&] { EXPECT_FALSE(full->push(Value::ofInt(2), stop.get_token())); });
    std::this_thread::sleep_for(10ms);
    stop.request_stop();
    puller.join();
    pusher.join();
    EXPECT_EQ(full->len(), 1);
}

TEST_F(PipeThreaded, TheConsumerPostingToItsOwnFullPipeDoesNotWait) {
    Ref<Pipe> p = newPipe(1);
    ASSERT_TRUE(p->push(Value::ofInt(1)));
    Value v;
    // This pull makes the test thread the consumer and empties the pipe, so the push of 2 fills it
    // again without waiting.
    ASSERT_EQ(p->pull(v), QueueStatus::Ok);
    ASSERT_TRUE(p->push(Value::ofInt(2)));
    // This thread pulled last: it is the consumer.
    EXPECT_EQ(p->post(Value::ofInt(3)), QueueStatus::Ok);
    // Two values in a pipe of capacity 1: the consumer's post went past the limit, since waiting
    // for itself to pull would never end.
    EXPECT_EQ(p->len(), 2);
    std::atomic<bool> posted {false};
    // This thread has not pulled, so the limit holds for it. With 2 and 3 queued, taking 2 still
    // leaves the pipe full; only taking 3 makes room for 4.
    std::thread other([&] {
        EXPECT_EQ(p->post(Value::ofInt(4)), QueueStatus::Ok);
        posted = true;
    });
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(posted);
    for (int want : {2, 3, 4}) {
        ASSERT_EQ(p->pull(v), QueueStatus::Ok);
        EXPECT_EQ(v.asInt(), want);
    }
    other.join();
    // A post answers a closed pipe instead of faulting: its threads have nobody to fault to.
    p->close();
    EXPECT_EQ(p->post(Value::ofInt(5)), QueueStatus::Closed);
}

// A hand-off has no room to queue past: its consumer's own post waits for a puller like any
// other post, and its item arrives.
TEST_F(PipeThreaded, TheConsumerPostingToAHandOffWaitsForAPuller) {
    Ref<Pipe> p = newPipe(0);
    std::atomic<bool> posted {false};
    std::thread consumer([&] {
        Value v;
        ASSERT_EQ(p->pull(v), QueueStatus::Ok);
        EXPECT_EQ(p->post(Value::ofInt(2)), QueueStatus::Ok);
        posted = true;
    });
    // The consumer thread takes this value, which makes it the last puller before it posts 2.
    ASSERT_TRUE(p->push(Value::ofInt(1)));
    std::stop_source giveUp;
    // Keeps a failure from hanging the test: if the post returned without handing its item over,
    // the stop would end the pull below.
    std::thread watcher([&] {
        while (!posted)
            std::this_thread::yield();
        giveUp.request_stop();
    });
    Value v;
    EXPECT_EQ(p->pull(v, giveUp.get_token()), QueueStatus::Ok);
    EXPECT_TRUE(v.isInt() && v.asInt() == 2);
    consumer.join();
    watcher.join();
}

TEST_F(PipeThreaded, ATickerLeftAloneHoldsAtMostOneTick) {
    Ref<Pipe> p = newPipe(1, PipeMode::Ticker);
    // The interval is in nanoseconds, and the string is the prefix of any fault text. About 20
    // intervals pass during the sleep, yet one tick stays queued.
    p->tickerStart(std::chrono::nanoseconds(2ms).count(), "t");
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(p->len(), 1);
    Value v;
    ASSERT_EQ(p->pull(v), QueueStatus::Ok);
    EXPECT_NE(v.as<DateTime>(), nullptr);
    p->tickerStop("t");
    // A tick taken before the stop may still be waiting to be pushed once there is room.
    for (int round = 0; round < 2; round++) {
        std::this_thread::sleep_for(20ms);
        while (p->len() > 0)
            ASSERT_EQ(p->pull(v), QueueStatus::Ok);
    }
    // Fifteen intervals of 2 ms pass here, so a ticker still running would have queued a tick.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(p->len(), 0);
    EXPECT_EQ(testing::faultOf([&] { p->tickerStart(0, "pipe::tickerStart"); }),
        "pipe::tickerStart: ticker interval must be positive");
    EXPECT_EQ(testing::faultOf([&] { p->tickerStart(-5, "pipe::tickerStart"); }),
        "pipe::tickerStart: ticker interval must be positive");
}

TEST_F(PipeThreaded, ARearmedTimerFiresOnceAfterTheLastArming) {
    Ref<Pipe> p = newPipe(1, PipeMode::Timer);
    // Read before either arming, so the measured time cannot fall short of the 150 ms delay.
    const auto start = Clock::now();
    p->timerAfter(std::chrono::nanoseconds(50ms).count(), "t");
    // Arming again replaces the pending 50 ms; had the first arming survived, the pull would
    // return too early for the check below.
    p->timerAfter(std::chrono::nanoseconds(150ms).count(), "t");
    Value v;
    ASSERT_EQ(p->pull(v), QueueStatus::Ok);
    EXPECT_GE(Clock::now() - start, 150ms);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(p->len(), 0);
    // A moment already past pushes at once and drops a pending arming.
    p->timerAfter(std::chrono::nanoseconds(30ms).count(), "t");
    DateTimeData past = dateTimeNow();
    past.sec -= 10;
    EXPECT_TRUE(p->timerWhen(past, "t"));
    EXPECT_EQ(p->len(), 1);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(p->len(), 1);
}

TEST_F(PipeThreaded, ABreakEndsARunWaitingOnAPipe) {
    testing::LocalRun r;
    Ref<Pipe> p = newPipe(0);
    r.rp->dataStack.push(Value::of(p));
    std::thread breaker([&] {
        // Breaking before the run is counted as active could miss it and leave it waiting for
        // good. The sleep after this loop then lets the run reach its wait on the pipe.
        while (r.task->activeRuns() == 0)
            std::this_thread::yield();
        std::this_thread::sleep_for(10ms);
        r.task->breakRun();
    });
    // The run waits on this thread until the breaker acts. A break is not reported as an error,
    // and the stack ends empty: the pipe was consumed and no value was left.
    Error e = runExecWord(r.task.get(), r.rp.get(), globalDC()->findWordByName("pipe>"));
    breaker.join();
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(r.rp->dataStack.len(), 0);
}

} // namespace
} // namespace orvek
