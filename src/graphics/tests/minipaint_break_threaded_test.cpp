// A break from another thread reaches the painters' long loops: a mini painter's circle of
// radius 2^30 and a vector painter's polygon of two billion sides, which would take minutes,
// end early and leave the run stopped by the break. So does a wait for the lock of a graphics
// object that another thread holds, as one drawing such a shape would.
#include "graphics/mat2.h"
#include "graphics/minipaint.h"
#include "graphics/painter_shapes.h"
#include "graphics/palette.h"
#include "graphics/share_lock.h"
#include "kernel/tests/test_support.h"

#include <atomic>
#include <functional>
#include <limits>
#include <thread>

namespace orvek::graphics {
namespace {

// Runs the drawing as a breakable step that another thread breaks once it has begun; true when
// the break ended it (quietly, as a broken word ends) before it finished.
bool brokenBeforeTheEnd(const std::function<void(const RunFrame&)>& draw) {
    orvek::testing::requireRuntime();
    orvek::testing::LocalRun run;
    RunFrame frame;
    frame.task = run.task.get();
    frame.rp = run.rp.get();
    Task* task = run.task.get();
    std::thread breaker([task] {
        while (task->activeRuns() < 1)
            std::this_thread::yield();
        task->breakRun();
    });
    std::atomic<bool> finished {false};
    const Error e = runBreakableStep(*task, [&]() -> Error {
        draw(frame);
        finished = true;
        return nullptr;
    });
    breaker.join();
    EXPECT_EQ(e, nullptr);
    return !finished;
}

TEST(MinipaintThreaded, ABreakStopsAHugeCircle) {
    orvek::testing::requireRuntime();
    auto mat = Mat2<MatElem::U8>::make(64, 64);
    auto mp = Minipaint::make(
        newBlitSrc(BlitSrcKind::Index8, Value::of(mat), Value::of(makeRef<Palette8>())));
    EXPECT_TRUE(brokenBeforeTheEnd([&](const RunFrame& frame) {
        MiniCanvas(*mp, &frame).drawCircle(32, 32, int64_t {1} << 30, 1);
    }));
}

TEST(PainterThreaded, ABreakStopsAHugePolygon) {
    orvek::testing::requireRuntime();
    Ref<Painter> painter = Painter::make(Pixmap::make(32, 32));
    ShapeArgs polygon;
    polygon.kind = ShapeKind::Polygon;
    polygon.center = {16, 16};
    polygon.rx = 10;
    polygon.sides = std::numeric_limits<int32_t>::max();
    EXPECT_TRUE(
        brokenBeforeTheEnd([&](const RunFrame& frame) { drawShape(*painter, polygon, &frame); }));
}

TEST(PainterThreaded, ABreakEndsAWaitForALockAnotherThreadHolds) {
    orvek::testing::requireRuntime();
    noteThreadStarting();
    Ref<Painter> painter = Painter::make(Pixmap::make(8, 8));
    auto a = Pixmap::make(2, 2);
    auto b = Pixmap::make(2, 2);
    ShareLock* lo = &a->storeLock();
    ShareLock* hi = &b->storeLock();
    if (std::less<ShareLock*>()(hi, lo)) std::swap(lo, hi);
    struct Case {
        const char* name;
        // The lock the other thread holds, and one the wait takes before it, which it must
        // let go of when the break ends it.
        ShareLock* held;
        ShareLock* takenFirst;
        std::function<void()> wait;
    };
    const Case cases[] = {
        {"a painter's lock", &painter->lock(), nullptr,
            [&] { const ShareHold wait(painter->lock()); }},
        {"the second store of a drawing", hi, lo, [&] { const StoreHold wait({lo, hi}); }},
    };
    for (const Case& c : cases) {
        std::atomic<bool> holding {false};
        std::atomic<bool> done {false};
        std::thread holder([&] {
            c.held->lockSteadily();
            holding = true;
            while (!done)
                std::this_thread::yield();
            c.held->unlock();
            // Never returns if the broken wait kept the lock it took first.
            if (c.takenFirst) {
                c.takenFirst->lockSteadily();
                c.takenFirst->unlock();
            }
        });
        while (!holding)
            std::this_thread::yield();
        EXPECT_TRUE(brokenBeforeTheEnd([&](const RunFrame&) { c.wait(); })) << c.name;
        done = true;
        holder.join();
    }
}

} // namespace
} // namespace orvek::graphics
