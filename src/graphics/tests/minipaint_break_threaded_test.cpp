// A break from another thread reaches the mini painter's long loops: a circle of radius 2^30,
// which would take minutes, ends early and leaves the run stopped by the break.
#include "graphics/mat2.h"
#include "graphics/minipaint.h"
#include "graphics/palette.h"
#include "kernel/tests/test_support.h"

#include <atomic>
#include <thread>

namespace orvek::graphics {
namespace {

TEST(MinipaintThreaded, ABreakStopsAHugeCircle) {
    orvek::testing::requireRuntime();
    orvek::testing::LocalRun run;
    RunFrame frame;
    frame.task = run.task.get();
    frame.rp = run.rp.get();
    auto mat = Mat2<MatElem::U8>::make(64, 64);
    auto mp = Minipaint::make(
        newBlitSrc(BlitSrcKind::Index8, Value::of(mat), Value::of(makeRef<Palette8>())));
    Task* task = run.task.get();
    std::thread breaker([task] {
        while (task->activeRuns() < 1)
            std::this_thread::yield();
        task->breakRun();
    });
    std::atomic<bool> finished {false};
    const Error e = runBreakableStep(*task, [&]() -> Error {
        MiniCanvas(*mp, &frame).drawCircle(32, 32, int64_t {1} << 30, 1);
        finished = true;
        return nullptr;
    });
    breaker.join();
    EXPECT_EQ(e, nullptr);
    EXPECT_FALSE(finished);
}

} // namespace
} // namespace orvek::graphics
