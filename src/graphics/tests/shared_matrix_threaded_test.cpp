// The generic matrix changed by two threads at once: its cells hold counted values, so each read
// and write holds the matrix's guard once threads may share values, and the heap stays whole
// (the sanitizer builds watch the memory and the races).
#include "graphics/mat2.h"
#include "kernel/tests/test_support.h"
#include "kernel/thread_sharing.h"

#include <string>
#include <thread>

namespace orvek::graphics {
namespace {

TEST(SharedMatrixThreaded, TwoThreadsStoringAndReadingCellsKeepTheHeapWhole) {
    orvek::testing::requireRuntime();
    noteThreadStarting();
    auto m = Mat2<MatElem::Any>::make(2, 2);
    // Each thread stores new texts into the same cells, by position and by flat index, and
    // reads them back, also through a walk.
    auto work = [&m](int from) {
        for (int i = from; i < from + 20000; i++) {
            m->put(0, 1, Value::ofStr(std::to_string(i)));
            m->putFlat(3, m->at(0, 1));
            Value walked;
            Value it = m->getIter();
            while (iteratorOf(it)->getNext())
                walked = iteratorOf(it)->current();
            EXPECT_TRUE(m->atFlat(3).isStr() && walked.isStr());
        }
    };
    std::thread a(work, 0);
    std::thread b(work, 1000000);
    a.join();
    b.join();
    EXPECT_TRUE(m->at(0, 1).isStr());
}

} // namespace
} // namespace orvek::graphics
