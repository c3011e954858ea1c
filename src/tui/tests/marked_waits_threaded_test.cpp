// The outbox's thread and a thread waiting for a screen update each end their marked wait only
// after letting go of their lock, so a collection that begins meanwhile is not held back.
#include "tui/app.h"
#include "tui/fake_backend.h"
#include "tui/outbox.h"
#include "tui/tests/collection_probe.h"
#include "tui/text_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace orvek::tui {
namespace {

using testing::lockFreeDuringCollection;

bool waitUntil(const std::function<bool()>& test) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!test()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(MarkedWaitsThreaded, TheOutboxWokenByAJobLetsGoOfItsLock) {
    Outbox outbox;
    ASSERT_EQ(outbox.start(), nullptr);
    std::atomic<bool> ran {false};
    EXPECT_TRUE(lockFreeDuringCollection([&] { outbox.push([&](std::stop_token) { ran = true; }); },
        [&] { (void)outbox.pending(); }));
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
}

TEST(MarkedWaitsThreaded, AWaiterForAScreenUpdateLetsGoOfTheQueue) {
    FakeBackend backend(10, 1);
    App app(backend);
    app.setRoot(std::make_shared<TextView>());
    std::thread screen([&] { EXPECT_EQ(app.run(), nullptr); });
    std::latch running(1);
    std::latch release(1);
    // A service thread is a member, as a language thread that updates the screen is.
    Outcome<ServiceThread> member = spawnServiceThread("update", [&](std::stop_token) {
        EXPECT_TRUE(app.runOnScreen([&] {
            running.count_down();
            release.wait();
        }));
    });
    ASSERT_TRUE(member);
    running.wait();
    EXPECT_TRUE(lockFreeDuringCollection(
        [&] { release.count_down(); }, [&] { (void)app.runOnScreen([] {}); }));
    member.value().wait();
    app.stop();
    screen.join();
}

} // namespace
} // namespace orvek::tui
