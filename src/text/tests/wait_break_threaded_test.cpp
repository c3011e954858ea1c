// A break from another thread ends a run that waits on a pipe, on a child program or on a
// stream that another run is reading, instead of leaving it blocked until the other side writes
// or the child ends. These run under ThreadSanitizer as well.
#include "frontend/interpret.h"
#include "kernel/tests/test_support.h"
#include "kernel/thread_sharing.h"
#include "text/stream_providers.h"

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace orvek {
namespace {

using testing::LocalRun;

struct BlockedWait {
    std::string name;
    // Compiled before the run that is broken, so that no break lands on the compile.
    std::string definition;
    // Runs with a reader over an empty pipe on the X stack; the word it defines and runs waits
    // on the pipe or on a child.
    std::string source;
    // The run's fault once broken, or empty for none.
    std::string fault;
    // The wait is a child program's: the break is sent once the child exists. A line outside
    // any word runs token by token, so a break sent while an earlier token runs ends that token
    // instead of the wait.
    bool child = false;
};

// Whether any thread of this process has a child process.
bool hasChildProcess() {
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/children");
        long pid = 0;
        if (in >> pid) found = true;
    }
    ::closedir(dir);
    return found;
}

class WaitBreakThreaded : public ::testing::Test {
protected:
    void SetUp() override { testing::requireRuntime(); }
};

TEST_F(WaitBreakThreaded, EndsTheWaitOfTheRun) {
    // The word's wait fails once the break ends it, and the break ends the word quietly; a member
    // called outside any word counts as a run while it lasts, so the break reaches it too.
    const std::vector<BlockedWait> cases {
        {"a line read from an empty pipe", ": wait x:.readLine^ ;", "wait", ""},
        {"a child program that sleeps",
            ": wait sys >xs StringList.new^ >ys \"30\" y:.append^ \"sleep\" ys> 0 x:.exec?^ ;",
            "wait", "", true},
        {"a line read outside any word", "", "x:.readLine^", ""},
        {"a child program outside any word", "",
            "sys >zs StringList.new^ >ys \"30\" y:.append^ \"sleep\" ys> 0 z:.exec?^", "", true},
    };
    for (const BlockedWait& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        LocalRun r;
        r.rp->xStack.push(
            Value::of(newBufioTextReader(std::make_shared<FdFile>(fds[0], "pipe", true), "pipe")));
        if (!c.definition.empty()) {
            const InterpretResult def = interpretSource(r.task.get(), r.rp.get(), c.definition);
            ASSERT_FALSE(def.error) << c.name << ": " << def.error->text();
        }
        std::atomic<bool> done {false};
        std::thread breaker([&] {
            // A break before the wait has begun is kept for it, so the run being active is
            // enough for a read; a child's wait needs the child.
            const auto ready
                = [&] { return r.task->activeRuns() > 0 && (!c.child || hasChildProcess()); };
            for (int i = 0; i < 3000 && !ready() && !done.load(); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            r.task->breakRun();
            // Should the break not reach the wait, the pipe gets a line so that the test ends.
            for (int i = 0; i < 500 && !done.load(); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done.load()) {
                EXPECT_EQ(::write(fds[1], "late\n", 5), 5);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const InterpretResult res = interpretSource(r.task.get(), r.rp.get(), c.source);
        done.store(true);
        const auto took = std::chrono::steady_clock::now() - start;
        breaker.join();
        ::close(fds[1]);
        EXPECT_EQ(res.error ? res.error->text() : "", c.fault) << c.name;
        EXPECT_LT(took, std::chrono::seconds(4)) << c.name;
    }
}

// One run reads a line from an empty pipe and holds the reader meanwhile; a second run that reads
// the same reader waits for it, and a break of the second ends that wait, while the first still
// gets its line once the pipe has it.
TEST_F(WaitBreakThreaded, EndsTheWaitForAReaderAnotherRunHolds) {
    noteThreadStarting();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const Value reader
        = Value::of(newBufioTextReader(std::make_shared<FdFile>(fds[0], "pipe", true), "pipe"));
    LocalRun holder;
    LocalRun waiter;
    holder.rp->xStack.push(reader);
    waiter.rp->xStack.push(reader);
    ASSERT_EQ(::write(fds[1], "a", 1), 1);
    InterpretResult held;
    std::thread first(
        [&] { held = interpretSource(holder.task.get(), holder.rp.get(), "x:.readLine^ drop $"); });
    // The pipe is empty once the first run has taken the "a" and waits, inside the line, for
    // the rest of it.
    const auto pipeEmpty = [&] {
        int n = -1;
        return ::ioctl(fds[0], FIONREAD, &n) == 0 && n == 0;
    };
    for (int i = 0; i < 3000 && !(holder.task->activeRuns() > 0 && pipeEmpty()); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(pipeEmpty());
    // A word, so that the break ends the whole wait rather than its first token.
    const InterpretResult def
        = interpretSource(waiter.task.get(), waiter.rp.get(), ": wait x:.readLine^ drop $ ;");
    EXPECT_FALSE(def.error) << def.error->text();
    std::atomic<bool> done {false};
    std::thread breaker([&] {
        for (int i = 0; i < 3000 && waiter.task->activeRuns() == 0 && !done.load(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        waiter.task->breakRun();
        // Should the break not end the wait, the line comes, so that the test ends.
        for (int i = 0; i < 500 && !done.load(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done.exchange(true)) {
            EXPECT_EQ(::write(fds[1], "b\n", 2), 2);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const InterpretResult res = interpretSource(waiter.task.get(), waiter.rp.get(), "wait");
    const bool late = done.exchange(true);
    const auto took = std::chrono::steady_clock::now() - start;
    breaker.join();
    if (!late) {
        EXPECT_EQ(::write(fds[1], "b\n", 2), 2);
    }
    first.join();
    ::close(fds[1]);
    EXPECT_EQ(res.error ? res.error->text() : "", "");
    EXPECT_EQ(res.output, "");
    EXPECT_LT(took, std::chrono::seconds(4));
    EXPECT_EQ(held.error ? held.error->text() : "", "");
    EXPECT_EQ(held.output, "ab");
}

} // namespace
} // namespace orvek
