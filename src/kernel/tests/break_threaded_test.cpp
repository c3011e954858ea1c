// Breaks from other threads: a break stops the innermost run only, is never lost to the run's
// own forced operations nor leaves their operands behind, ends a wait at once, and does
// nothing once the run has ended. These run under ThreadSanitizer as well.
#include "kernel/blocking_queue.h"
#include "kernel/linked_library.h"
#include "kernel/tests/test_support.h"

#include <atomic>
#include <climits>
#include <thread>

namespace orvek {
namespace {

using testing::defineColon;
using testing::LocalRun;

// The tests' own step: the handler tables are sealed at start-up, so the test links a record
// of its own that takes an opcode no library of the core takes, (matFactory), and runs
// whatever body the test gives it.
std::atomic<OpHandler> gStepBody {nullptr};
void runStepBody(RunCtx& c) {
    gStepBody.load()(c);
}
constexpr OpHandlerRow kStepOps[] = {{Op::MatFactory, runStepBody}};
constexpr LinkedLibrary kBreakTestLibrary {"break test", Library::Graphics, {}, kStepOps, {}};
ORVEK_LINKED_LIBRARY(kBreakTestLibrary)
constexpr int32_t kStep = op(Op::MatFactory);

class BreakThreaded : public ::testing::Test {
protected:
    void SetUp() override { testing::requireRuntime(); }
    void TearDown() override { gStepBody = nullptr; }
    // Gives the test's step its body for this test.
    static void setStep(OpHandler h) { gStepBody = h; }
    static std::string runWord(LocalRun& r, Word* w) {
        Error e = runExecWord(r.task.get(), r.rp.get(), w);
        return e ? e->text() : "";
    }
    // Breaks the task once, as soon as this many runs are active on it.
    static std::thread breakAtDepth(Task* task, int32_t depth) {
        return std::thread([task, depth] {
            while (task->activeRuns() < depth)
                std::this_thread::yield();
            task->breakRun();
        });
    }
};

TEST_F(BreakThreaded, StopsTheRunAndIsHarmlessOnceItEnded) {
    LocalRun r;
    // A loop that spins on its own branch until a break arrives.
    Word* spin = defineColon(r.dc(), "spin", {op(Op::Branch), -2, op(Op::Unnest)});
    std::thread breaker = breakAtDepth(r.task.get(), 1);
    EXPECT_EQ(runWord(r, spin), "");
    breaker.join();
    // No run active: the break changes nothing, and the next run goes to its end.
    r.task->breakRun();
    r.rp->dataStack.push(Value::ofInt(1));
    r.rp->dataStack.push(Value::ofInt(1));
    EXPECT_EQ(runWord(r, globalDC()->findWordByName("+")), "");
    EXPECT_EQ(r.rp->dataStack.peek().asInt(), 2);
}

Task* gTask;
RunProvider* gRp;
Word* gWord;

TEST_F(BreakThreaded, InANestedRunStopsOnlyThatRun) {
    LocalRun r;
    gTask = r.task.get();
    gRp = r.rp.get();
    gWord = defineColon(r.dc(), "innerSpin", {op(Op::Branch), -2, op(Op::Unnest)});
    // A native step of the outer run starts an inner host run, which the break stops.
    setStep([](RunCtx&) {
        std::thread breaker = breakAtDepth(gTask, 2);
        EXPECT_EQ(runExecWord(gTask, gRp, gWord), nullptr);
        breaker.join();
    });
    Word* outer = defineColon(r.dc(), "outer", {kStep, op(Op::DoLitI), 3, op(Op::Unnest)});
    EXPECT_EQ(runWord(r, outer), "");
    ASSERT_EQ(r.rp->dataStack.len(), 1);
    EXPECT_EQ(r.rp->dataStack.peek().asInt(), 3);
}

std::atomic<bool> gBroken;
std::chrono::steady_clock::time_point gBrokenAt;

// Every step of the loop forces an exec of an empty word, with its operand on the data stack.
// A break lost to those requests would let the loop spin on: after a while the step reports
// it instead.
void forceExecEveryStep(RunCtx& c) {
    if (gBroken.load() && std::chrono::steady_clock::now() - gBrokenAt > std::chrono::seconds(20))
        raise("break lost");
    c.frame.setExec(gWord->xt());
}

TEST_F(BreakThreaded, IsKeptApartFromTheRunsForcedOperations) {
    LocalRun r;
    gWord = defineColon(r.dc(), "empty", {op(Op::Unnest)});
    setStep(forceExecEveryStep);
    Word* loop = defineColon(r.dc(), "execLoop", {kStep, op(Op::Branch), -3, op(Op::Unnest)});
    for (int round = 0; round < 20; round++) {
        gBroken = false;
        std::thread breaker([task = r.task.get()] {
            while (task->activeRuns() < 1)
                std::this_thread::yield();
            gBrokenAt = std::chrono::steady_clock::now();
            gBroken = true;
            task->breakRun();
        });
        EXPECT_EQ(runWord(r, loop), "");
        breaker.join();
        // The exec forced last took its operand with it.
        EXPECT_EQ(r.rp->dataStack.len(), 0);
        r.rp->dataStack.clear();
    }
}

TEST_F(BreakThreaded, EndsADelayAtOnce) {
    for (Op delay : {Op::DelayMs, Op::DelayUs}) {
        LocalRun r;
        Word* sleep = defineColon(r.dc(), "sleep",
            {op(Op::DoLitI), INT32_MAX, op(delay), op(Op::DoLitI), 1, op(Op::Unnest)});
        std::thread breaker = breakAtDepth(r.task.get(), 1);
        EXPECT_EQ(runWord(r, sleep), "");
        breaker.join();
        // The run stopped right after the delay, before the literal.
        EXPECT_EQ(r.rp->dataStack.len(), 0) << opCodeName(op(delay));
    }
}

TEST_F(BreakThreaded, StopTokenBelongsToTheInnermostRun) {
    LocalRun r;
    gTask = r.task.get();
    EXPECT_FALSE(r.task->stopToken().stop_possible());
    setStep([](RunCtx&) {
        std::stop_token outer = gTask->stopToken();
        std::thread breaker = breakAtDepth(gTask, 1);
        EXPECT_FALSE(sleepFor(std::chrono::hours(1), outer));
        breaker.join();
        EXPECT_TRUE(outer.stop_requested());
    });
    Word* step = defineColon(r.dc(), "step", {kStep, op(Op::Unnest)});
    EXPECT_EQ(runWord(r, step), "");
    // The next run has a token of its own.
    setStep([](RunCtx&) { EXPECT_FALSE(gTask->stopToken().stop_requested()); });
    EXPECT_EQ(runWord(r, step), "");
}

} // namespace
} // namespace orvek
