// Screen updates queued from other threads: each runs on the screen thread with a redraw, and
// stopping the loop releases every waiter, later ones at once.
#include "tui/tests/tui_test_support.h"
#include "tui/text_view.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace orvek::tui {
namespace {

TEST(RunOnScreenThreaded, ThreeThreadsThenAStopReleasesThem) {
    FakeBackend backend(20, 2);
    App app(backend);
    auto view = std::make_shared<TextView>();
    app.setRoot(view);
    std::thread screen([&] { EXPECT_EQ(app.run(), nullptr); });

    // Touched only on the screen thread: the updates themselves check that.
    int applied = 0;
    std::thread::id screenId;
    ASSERT_TRUE(app.runOnScreen([&] { screenId = std::this_thread::get_id(); }));
    constexpr int kEach = 200;
    std::vector<std::thread> writers;
    std::atomic<int> ran {0};
    for (int t = 0; t < 3; t++)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++) {
                const bool ok = app.runOnScreen([&, t, i] {
                    EXPECT_EQ(std::this_thread::get_id(), screenId);
                    applied++;
                    view->setText(std::to_string(t) + ":" + std::to_string(i));
                });
                EXPECT_TRUE(ok);
                ran++;
            }
        });
    for (std::thread& w : writers)
        w.join();
    EXPECT_EQ(ran.load(), 3 * kEach);
    ASSERT_TRUE(app.runOnScreen([&] { EXPECT_EQ(applied, 3 * kEach); }));

    // One update holds the screen thread while three more queue behind it; the stop then
    // releases the three unrun.
    std::latch holding(1);
    std::latch release(1);
    std::thread holder([&] {
        EXPECT_TRUE(app.runOnScreen([&] {
            holding.count_down();
            release.wait();
        }));
    });
    holding.wait();
    std::atomic<int> queued {0};
    std::vector<std::thread> waiters;
    for (int t = 0; t < 3; t++)
        waiters.emplace_back([&] {
            queued++;
            EXPECT_FALSE(app.runOnScreen([&] { applied += 1000; }));
        });
    while (queued.load() < 3)
        std::this_thread::yield();
    app.stop();
    release.count_down();
    holder.join();
    for (std::thread& w : waiters)
        w.join();
    screen.join();
    EXPECT_EQ(applied, 3 * kEach);
    // After the stop an update returns at once, unrun.
    EXPECT_FALSE(app.runOnScreen([&] { applied++; }));
    EXPECT_EQ(applied, 3 * kEach);
    EXPECT_FALSE(backend.started());
}

// Keys typed while the loop runs reach the focused widget and are drawn.
TEST(RunOnScreenThreaded, InjectedBytesReachTheScreen) {
    FakeBackend backend(10, 1);
    App app(backend);
    auto view = std::make_shared<TextView>();
    app.setRoot(view);
    app.setKeyFilter([&](const KeyEvent& k) -> std::optional<KeyEvent> {
        if (k.isCtrl('q')) app.stop();
        if (k.isText()) view->setText(view->text() + static_cast<char>(k.rune));
        return k;
    });
    std::thread screen([&] { EXPECT_EQ(app.run(), nullptr); });
    backend.injectBytes("hi");
    backend.injectBytes("\x11");
    screen.join();
    EXPECT_EQ(backend.lastFrame().grid.rowText(0), "hi        ");
}

} // namespace
} // namespace orvek::tui
