// waitReadable, the one way library code blocks on a descriptor: ready, out of time, or
// cancelled by the given stop token or by a canceller bound to the thread, however early.
#include "kernel/wait_cancel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace orvek {
namespace {

using namespace std::chrono_literals;

class WaitReadableThreaded : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
    void TearDown() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int fds_[2] = {-1, -1};
};

TEST_F(WaitReadableThreaded, ReadyOrOutOfTime) {
    EXPECT_EQ(waitReadable(fds_[0], WaitClock::now() + 20ms), QueueStatus::TimedOut);
    EXPECT_EQ(waitReadable(fds_[0], WaitClock::now()), QueueStatus::TimedOut);
    ASSERT_EQ(::write(fds_[1], "x", 1), 1);
    EXPECT_EQ(waitReadable(fds_[0]), QueueStatus::Ok);
    EXPECT_EQ(waitWritable(fds_[1]), QueueStatus::Ok);
    // A far end gone counts as ready: the read that follows tells it.
    char c;
    ASSERT_EQ(::read(fds_[0], &c, 1), 1);
    ::close(fds_[1]);
    fds_[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(waitReadable(fds_[0]), QueueStatus::Ok);
}

TEST_F(WaitReadableThreaded, AStopTokenEndsTheWaitAlsoOneStoppedBefore) {
    std::stop_source stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    EXPECT_EQ(waitReadable(fds_[0], WaitClock::time_point::max(), stop.get_token()),
        QueueStatus::Cancelled);
    stopper.join();
    EXPECT_EQ(waitReadable(fds_[0], WaitClock::time_point::max(), stop.get_token()),
        QueueStatus::Cancelled);
    // The thread's own canceller is drained once the wait is over.
    std::stop_source fresh;
    EXPECT_EQ(
        waitReadable(fds_[0], WaitClock::now() + 10ms, fresh.get_token()), QueueStatus::TimedOut);
}

TEST_F(WaitReadableThreaded, ACancellerBoundToTheThreadEndsTheWait) {
    ReadCancel cancel;
    ReadCancelScope scope(&cancel);
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(20ms);
        cancel.cancel();
    });
    EXPECT_EQ(waitReadable(fds_[0]), QueueStatus::Cancelled);
    canceller.join();
    EXPECT_TRUE(cancel.cancelled());
    cancel.reset();
    EXPECT_EQ(waitReadable(fds_[0], WaitClock::now() + 10ms), QueueStatus::TimedOut);
}

} // namespace
} // namespace orvek
