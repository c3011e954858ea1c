// The counters shared between threads: two runs on their own threads increment one
// AtomicInt through its language member and lose no step.
#include "frontend/interpret.h"
#include "kernel/tests/test_support.h"
#include "types/atomic_int.h"

#include <thread>

namespace orvek::testing {
namespace {

// Each run keeps the shared cell on its X stack and calls `inc` on it a thousand times.
TEST(AtomicIntThreaded, TwoRunsIncrementOneCellWithoutLosingASingleStep) {
    requireRuntime();
    Ref<AtomicInt> cell = newAtomicInt();
    LocalRun runs[2];
    for (LocalRun& r : runs) {
        const InterpretResult defined = interpretSource(r.task.get(), r.rp.get(),
            ": bump1000 1000 begin x:.inc^ drop 1 - dup 0 == until drop ;");
        ASSERT_EQ(defined.error, nullptr) << defined.error->text();
        r.rp->xStack.push(Value::of(cell));
    }
    std::string outputs[2];
    std::thread threads[2];
    for (int i = 0; i < 2; i++) {
        threads[i] = std::thread([&, i] {
            outputs[i] = interpretSource(runs[i].task.get(), runs[i].rp.get(), "bump1000").output;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(outputs[0] + outputs[1], "");
    EXPECT_EQ(cell->value(), 2000);
}

} // namespace
} // namespace orvek::testing
