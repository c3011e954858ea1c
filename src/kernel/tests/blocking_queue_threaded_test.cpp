// The blocking queue: capacity and order, the hand-off, deadlines, closing and cancellation,
// and many threads pushing and popping at once (also run under ThreadSanitizer).
#include "kernel/blocking_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace orvek {
namespace {

using namespace std::chrono_literals;
using Q = BlockingQueue<int>;

TEST(BlockingQueueThreaded, HoldsItsCapacityInOrder) {
    Q q(3);
    for (int i = 1; i <= 3; i++)
        EXPECT_EQ(q.tryPush(i), QueueStatus::Ok);
    EXPECT_EQ(q.tryPush(4), QueueStatus::WouldBlock);
    EXPECT_EQ(q.len(), 3);
    int v = 0;
    for (int want = 1; want <= 3; want++) {
        EXPECT_EQ(q.tryPop(v), QueueStatus::Ok);
        EXPECT_EQ(v, want);
    }
    EXPECT_EQ(q.tryPop(v), QueueStatus::WouldBlock);
}

TEST(BlockingQueueThreaded, DeadlinesEndWaitsThatNothingAnswers) {
    Q empty(1);
    Q full(1);
    ASSERT_EQ(full.tryPush(1), QueueStatus::Ok);
    Q handOff(0);
    int v = 0;
    EXPECT_EQ(empty.popFor(v, 1ms), QueueStatus::TimedOut);
    EXPECT_EQ(full.pushFor(2, 1ms), QueueStatus::TimedOut);
    // An offer nobody takes is withdrawn.
    EXPECT_EQ(handOff.pushFor(3, 1ms), QueueStatus::TimedOut);
    EXPECT_EQ(handOff.len(), 0);
    EXPECT_EQ(handOff.tryPush(3), QueueStatus::WouldBlock);
    EXPECT_EQ(handOff.tryPop(v), QueueStatus::WouldBlock);
}

TEST(BlockingQueueThreaded, AHandOffPushReturnsOnceItsItemIsTaken) {
    Q q(0);
    std::atomic<bool> pushed {false};
    std::thread producer([&] {
        EXPECT_EQ(q.push(7), QueueStatus::Ok);
        pushed = true;
    });
    int v = 0;
    EXPECT_EQ(q.pop(v), QueueStatus::Ok);
    EXPECT_EQ(v, 7);
    producer.join();
    EXPECT_TRUE(pushed);
    // A try goes through to a pop that is already waiting.
    std::thread consumer([&] {
        int got = 0;
        EXPECT_EQ(q.pop(got), QueueStatus::Ok);
        EXPECT_EQ(got, 8);
    });
    while (q.tryPush(8) != QueueStatus::Ok)
        std::this_thread::yield();
    consumer.join();
}

TEST(BlockingQueueThreaded, ClosingWakesEveryWaiterAndKeepsWhatIsQueued) {
    struct Case {
        const char* name;
        int32_t capacity;
        int prefill;
        // Items the consumer posts past the capacity after the prefill.
        int posted;
        bool pushWaits;
    };
    const Case kCases[] = {
        {"pop on an empty queue", 2, 0, 0, false},
        {"push on a full queue", 1, 1, 0, true},
        {"offer of a hand-off", 0, 0, 0, true},
        {"push held back by a post past the capacity", 1, 1, 1, true},
    };
    for (const Case& c : kCases) {
        Q q(c.capacity);
        for (int i = 0; i < c.prefill; i++)
            ASSERT_EQ(q.tryPush(i), QueueStatus::Ok);
        for (int i = c.prefill; i < c.prefill + c.posted; i++)
            ASSERT_EQ(q.pushPastCapacity(i), QueueStatus::Ok);
        std::thread waiter([&] {
            int v = 0;
            const QueueStatus s = c.pushWaits ? q.push(99) : q.pop(v);
            EXPECT_EQ(s, QueueStatus::Closed) << c.name;
        });
        std::this_thread::sleep_for(1ms);
        q.close();
        waiter.join();
        EXPECT_EQ(q.tryPush(5), QueueStatus::Closed) << c.name;
        int v = -1;
        for (int i = 0; i < c.prefill + c.posted; i++) {
            EXPECT_EQ(q.tryPop(v), QueueStatus::Ok) << c.name;
            EXPECT_EQ(v, i) << c.name;
        }
        EXPECT_EQ(q.pop(v), QueueStatus::Closed) << c.name;
    }
}

TEST(BlockingQueueThreaded, AStopTokenCancelsAWait) {
    struct Case {
        const char* name;
        int32_t capacity;
        int prefill;
        bool push;
    };
    const Case kCases[] = {
        {"pop", 1, 0, false},
        {"push on a full queue", 1, 1, true},
        {"hand-off", 0, 0, true},
    };
    for (const Case& c : kCases) {
        Q q(c.capacity);
        for (int i = 0; i < c.prefill; i++)
            ASSERT_EQ(q.tryPush(i), QueueStatus::Ok);
        std::stop_source stop;
        std::thread waiter([&] {
            int v = 0;
            const QueueStatus s
                = c.push ? q.push(42, stop.get_token()) : q.pop(v, stop.get_token());
            EXPECT_EQ(s, QueueStatus::Cancelled) << c.name;
        });
        std::this_thread::sleep_for(1ms);
        stop.request_stop();
        waiter.join();
        // A cancelled push left nothing behind.
        EXPECT_EQ(q.len(), c.prefill) << c.name;
    }
}

TEST(BlockingQueueThreaded, EveryItemArrivesOnceAcrossManyThreads) {
    constexpr int kProducers = 4;
    constexpr int kConsumers = 3;
    constexpr int kEach = 500;
    for (int32_t capacity : {0, 1, 16, 64, 600}) {
        Q q(capacity);
        std::vector<std::atomic<int>> seen(kProducers * kEach);
        std::vector<std::thread> threads;
        for (int p = 0; p < kProducers; p++) {
            threads.emplace_back([&q, p] {
                for (int i = 0; i < kEach; i++)
                    ASSERT_EQ(q.push(p * kEach + i), QueueStatus::Ok);
            });
        }
        for (int k = 0; k < kConsumers; k++) {
            threads.emplace_back([&q, &seen] {
                int v = 0;
                while (q.pop(v) == QueueStatus::Ok)
                    seen[static_cast<size_t>(v)]++;
            });
        }
        for (int p = 0; p < kProducers; p++)
            threads[static_cast<size_t>(p)].join();
        // Closing lets the consumers finish once a buffered queue is drained.
        while (capacity > 0 && q.len() > 0)
            std::this_thread::yield();
        q.close();
        for (size_t t = kProducers; t < threads.size(); t++)
            threads[t].join();
        for (size_t i = 0; i < seen.size(); i++)
            ASSERT_EQ(seen[i].load(), 1) << "item " << i << " capacity " << capacity;
    }
}

// A side that pauses past the spin makes the other park, between items (the pop waits on an
// empty ring) or with the ring full (the push waits for room): every item must still come
// through, each wait woken by the step that ends it, never left parked.
TEST(BlockingQueueThreaded, ParkedWaitsAreWokenByTheStepThatEndsThem) {
    constexpr int kItems = 300;
    for (bool slowPusher : {true, false}) {
        for (int32_t capacity : {1, 64, 600}) {
            Q q(capacity);
            auto pause = [](int i) {
                if (i % 25 == 0) std::this_thread::sleep_for(200us);
            };
            std::thread pusher([&] {
                for (int i = 0; i < kItems; i++) {
                    if (slowPusher) pause(i);
                    ASSERT_EQ(q.push(i), QueueStatus::Ok);
                }
            });
            int v = -1;
            for (int want = 0; want < kItems; want++) {
                if (!slowPusher) pause(want);
                ASSERT_EQ(q.pop(v), QueueStatus::Ok) << capacity;
                ASSERT_EQ(v, want) << capacity;
            }
            pusher.join();
            q.close();
            EXPECT_EQ(q.pop(v), QueueStatus::Closed);
        }
    }
}

// Pushers parked on a hand-off are woken one per transfer: each take wakes the pusher whose
// item it took and the one that offers next, and each offer the pop, so draining a crowd of
// them costs wake-ups in proportion to its size, not to its square.
TEST(BlockingQueueThreaded, AHandOffWakesOneWaiterPerTransfer) {
    constexpr int kPushers = 100;
    Q q(0);
    std::vector<std::thread> pushers;
    for (int i = 0; i < kPushers; i++)
        pushers.emplace_back([&q, i] { EXPECT_EQ(q.push(i), QueueStatus::Ok); });
    while (q.parkedNow() < kPushers)
        std::this_thread::yield();
    const uint64_t before = q.wakeups();
    std::vector<int> seen(kPushers, 0);
    int v = -1;
    for (int i = 0; i < kPushers; i++) {
        ASSERT_EQ(q.pop(v), QueueStatus::Ok);
        seen[static_cast<size_t>(v)]++;
    }
    for (std::thread& t : pushers)
        t.join();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kPushers);
    EXPECT_LE(q.wakeups() - before, 4u * kPushers);
}

TEST(BlockingQueueThreaded, SleepEndsEarlyOnlyWhenStopped) {
    std::stop_source stop;
    EXPECT_TRUE(sleepFor(1ms, stop.get_token()));
    std::thread stopper([&] { stop.request_stop(); });
    EXPECT_FALSE(sleepFor(std::chrono::hours(24), stop.get_token()));
    stopper.join();
}

TEST(BlockingQueueThreaded, TheConsumerPostsPastTheCapacityWithoutWaiting) {
    Q q(1);
    ASSERT_EQ(q.tryPush(1), QueueStatus::Ok);
    EXPECT_EQ(q.pushPastCapacity(2), QueueStatus::Ok);
    EXPECT_EQ(q.len(), 2);
    // Others still wait for room below the capacity.
    EXPECT_EQ(q.tryPush(3), QueueStatus::WouldBlock);
    int v = 0;
    for (int want : {1, 2}) {
        ASSERT_EQ(q.tryPop(v), QueueStatus::Ok);
        EXPECT_EQ(v, want);
    }
    Q handOff(0);
    EXPECT_EQ(handOff.pushPastCapacity(4), QueueStatus::WouldBlock);
    q.close();
    EXPECT_EQ(q.pushPastCapacity(5), QueueStatus::Closed);
}

// Slots are reused lap after lap; a ring of one slot must still tell a filled slot from a free
// one, capacities that are not powers of two must wrap as the others do, and a capacity larger
// than the ring keeps its order and its bound through the overflow.
TEST(BlockingQueueThreaded, OrderAndCapacityHoldLapAfterLap) {
    for (int32_t capacity : {1, 2, 3, 5, 64, 600}) {
        Q q(capacity);
        int next = 0;
        int want = 0;
        int v = -1;
        for (int lap = 0; lap < 4; lap++) {
            const int room = capacity - q.len();
            for (int i = 0; i < room; i++)
                ASSERT_EQ(q.tryPush(next++), QueueStatus::Ok) << capacity;
            EXPECT_EQ(q.tryPush(-1), QueueStatus::WouldBlock) << capacity;
            EXPECT_EQ(q.len(), capacity);
            // Drain all but one, so the next lap starts part-way round the ring.
            for (int i = 0; i < capacity - (lap % 2); i++) {
                ASSERT_EQ(q.tryPop(v), QueueStatus::Ok) << capacity;
                EXPECT_EQ(v, want++) << capacity;
            }
        }
        while (q.tryPop(v) == QueueStatus::Ok)
            EXPECT_EQ(v, want++) << capacity;
        EXPECT_EQ(want, next) << capacity;
        EXPECT_EQ(q.len(), 0);
    }
}

// A wait spins a short while before it parks; a close or a stop must end it in either phase.
TEST(BlockingQueueThreaded, CloseAndStopEndAWaitWhetherItSpinsOrSleeps) {
    struct Case {
        const char* name;
        bool push;
        bool close;
    };
    const Case kCases[] = {
        {"pop ended by close", false, true},
        {"pop ended by stop", false, false},
        {"push on a full queue ended by close", true, true},
        {"push on a full queue ended by stop", true, false},
    };
    for (const Case& c : kCases) {
        for (std::chrono::microseconds delay : {0us, 5us, 2000us}) {
            Q q(1);
            if (c.push) {
                ASSERT_EQ(q.tryPush(0), QueueStatus::Ok);
            }
            std::stop_source stop;
            std::thread waiter([&] {
                int v = 0;
                const QueueStatus s
                    = c.push ? q.push(1, stop.get_token()) : q.pop(v, stop.get_token());
                EXPECT_EQ(s, c.close ? QueueStatus::Closed : QueueStatus::Cancelled)
                    << c.name << " after " << delay.count() << "us";
            });
            std::this_thread::sleep_for(delay);
            if (c.close) {
                q.close();
            } else {
                stop.request_stop();
            }
            waiter.join();
            EXPECT_EQ(q.len(), c.push ? 1 : 0) << c.name;
        }
    }
}

// Pushes racing a close either go through, and are then popped, or report Closed: no item is
// taken in and then lost, and no pop reports Closed while one is still on its way.
TEST(BlockingQueueThreaded, APushRacingACloseIsEitherPoppedOrRefused) {
    for (int round = 0; round < 20; round++) {
        Q q(4);
        std::atomic<int> accepted {0};
        std::atomic<int> popped {0};
        std::vector<std::thread> threads;
        for (int p = 0; p < 3; p++) {
            threads.emplace_back([&] {
                while (q.push(1) == QueueStatus::Ok)
                    accepted++;
            });
        }
        for (int k = 0; k < 2; k++) {
            threads.emplace_back([&] {
                int v = 0;
                while (q.pop(v) == QueueStatus::Ok)
                    popped++;
            });
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
        q.close();
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(popped.load(), accepted.load()) << "round " << round;
    }
}

// Timing bounds are loose on purpose: only the order of events and lower bounds are exact.
TEST(BlockingQueueThreaded, ATimerFiresOnceAfterItsLastArming) {
    using Clock = std::chrono::steady_clock;
    SteadyTimer t;
    const auto start = Clock::now();
    t.armAfter(100ms);
    std::thread rearm([&] {
        std::this_thread::sleep_for(10ms);
        t.armAfter(200ms);
    });
    EXPECT_EQ(t.wait(), QueueStatus::Ok);
    rearm.join();
    EXPECT_GE(Clock::now() - start, 200ms);
    EXPECT_FALSE(t.armed());
    // At or before now: at once.
    t.armAfter(-1ms);
    EXPECT_EQ(t.wait(), QueueStatus::Ok);
}

TEST(BlockingQueueThreaded, StoppingATimerCancelsItsFiringAndClosingEndsTheWaiter) {
    SteadyTimer t;
    std::atomic<int> fired {0};
    std::atomic<bool> ended {false};
    std::thread waiter([&] {
        while (t.wait() == QueueStatus::Ok)
            fired++;
        ended = true;
    });
    t.armAfter(30ms);
    t.stop();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(fired.load(), 0);
    t.armAfter(1ms);
    while (fired.load() == 0)
        std::this_thread::yield();
    t.close();
    waiter.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(fired.load(), 1);
    t.armAfter(0ms);
    EXPECT_EQ(t.wait(), QueueStatus::Closed);
    std::stop_source stop;
    SteadyTimer idle;
    std::thread cancel([&] { EXPECT_EQ(idle.wait(stop.get_token()), QueueStatus::Cancelled); });
    stop.request_stop();
    cancel.join();
}

TEST(BlockingQueueThreaded, ATickerKeepsOneMissedTickAndDropsTheRest) {
    using Clock = std::chrono::steady_clock;
    SteadyTimer t;
    t.armEvery(100ms);
    // Away for several periods: one tick waits, and after it the ticks come on the beat again
    // instead of a backlog arriving at once.
    std::this_thread::sleep_for(450ms);
    auto before = Clock::now();
    EXPECT_EQ(t.wait(), QueueStatus::Ok);
    EXPECT_LT(Clock::now() - before, 50ms);
    EXPECT_EQ(t.wait(), QueueStatus::Ok);
    before = Clock::now();
    EXPECT_EQ(t.wait(), QueueStatus::Ok);
    EXPECT_GE(Clock::now() - before, 50ms);
    t.stop();
    EXPECT_FALSE(t.armed());
}

} // namespace
} // namespace orvek
