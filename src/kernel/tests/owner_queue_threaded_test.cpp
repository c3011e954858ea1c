// Work posted onto the thread that owns a resource: posts from many threads run on the owner in
// each poster's order, a call waits for its work and runs at once on the owner itself, a close
// answers the calls left and refuses later posts, and a stopped token ends a call's wait.
#include "kernel/owner_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <poll.h>
#include <thread>
#include <vector>

namespace orvek {
namespace {

using namespace std::chrono_literals;

TEST(OwnerQueueThreaded, PostsRunOnTheOwnerInEachPostersOrder) {
    OwnerQueue q;
    q.bindOwner();
    constexpr int kPosters = 4;
    constexpr int kEach = 200;
    std::map<int, std::vector<int>> seen;
    const std::thread::id owner = std::this_thread::get_id();
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; p++) {
        posters.emplace_back([&q, &seen, owner, p] {
            for (int i = 0; i < kEach; i++) {
                ASSERT_TRUE(q.post([&seen, owner, p, i] {
                    EXPECT_EQ(std::this_thread::get_id(), owner);
                    seen[p].push_back(i);
                }));
            }
        });
    }
    int ran = 0;
    while (ran < kPosters * kEach) {
        pollfd fd {q.wakeFd(), POLLIN, 0};
        ASSERT_GE(::poll(&fd, 1, 20000), 1);
        ran += q.drain();
    }
    for (std::thread& t : posters)
        t.join();
    for (int p = 0; p < kPosters; p++) {
        ASSERT_EQ(seen[p].size(), size_t(kEach));
        for (int i = 0; i < kEach; i++)
            EXPECT_EQ(seen[p][size_t(i)], i);
    }
}

TEST(OwnerQueueThreaded, ACallWaitsForItsWorkAndRunsAtOnceOnTheOwner) {
    OwnerQueue q;
    q.bindOwner();
    int inline_ = 0;
    EXPECT_EQ(q.call([&inline_] { inline_ = 1; }), QueueStatus::Ok);
    EXPECT_EQ(inline_, 1);
    std::atomic<int> value {0};
    QueueStatus status = QueueStatus::WouldBlock;
    std::thread caller([&] { status = q.call([&value] { value = 42; }); });
    int ran = 0;
    while (ran == 0) {
        pollfd fd {q.wakeFd(), POLLIN, 0};
        ASSERT_GE(::poll(&fd, 1, 20000), 1);
        ran = q.drain();
    }
    caller.join();
    EXPECT_EQ(status, QueueStatus::Ok);
    EXPECT_EQ(value.load(), 42);
}

TEST(OwnerQueueThreaded, ACloseAnswersTheCallsLeftAndAStopEndsAWait) {
    auto q = std::make_unique<OwnerQueue>();
    q->bindOwner();
    QueueStatus closed = QueueStatus::Ok;
    std::thread caller([&] { closed = q->call([] { ADD_FAILURE() << "ran after the close"; }); });
    pollfd fd {q->wakeFd(), POLLIN, 0};
    ASSERT_GE(::poll(&fd, 1, 20000), 1);
    q->close();
    caller.join();
    EXPECT_EQ(closed, QueueStatus::Closed);
    EXPECT_FALSE(q->post([] {}));
    EXPECT_EQ(q->drain(), 0);

    OwnerQueue open;
    open.bindOwner();
    std::stop_source stop;
    QueueStatus cancelled = QueueStatus::Ok;
    std::thread waiter([&] { cancelled = open.call([] {}, stop.get_token()); });
    pollfd wake {open.wakeFd(), POLLIN, 0};
    ASSERT_GE(::poll(&wake, 1, 20000), 1);
    stop.request_stop();
    waiter.join();
    EXPECT_EQ(cancelled, QueueStatus::Cancelled);
    // The work itself still runs when the owner gets to it.
    EXPECT_EQ(open.drain(), 1);
}

TEST(OwnerThread, OnlyTheOwnerOrNobodyMayUse) {
    OwnerThread owner;
    EXPECT_TRUE(owner.callerMayUse());
    EXPECT_FALSE(owner.ownedByCaller());
    owner.claim();
    EXPECT_TRUE(owner.callerMayUse());
    EXPECT_TRUE(owner.ownedByCaller());
    bool other = true;
    std::thread([&] { other = owner.callerMayUse(); }).join();
    EXPECT_FALSE(other);
    owner.release();
    std::thread([&] { other = owner.callerMayUse(); }).join();
    EXPECT_TRUE(other);
}

} // namespace
} // namespace orvek
