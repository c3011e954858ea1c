// Every thread the core and the fixture start is a service thread: counted while it runs, and
// joined. With a pip blocked on a pipe, clocks armed for an hour, a ticker pipe, a child program
// that sleeps, a run over a pipe, a watched line and the worker all alive, the count falls to
// zero once the last session is closed and the service threads are stopped, as the program's
// end does.
#include "kernel/readiness_thread.h"
#include "kernel/service_threads.h"
#include "pty_device.h"
#include "seam_support.h"
#include "text/buffered_io.h"

#include <gtest/gtest.h>

#include <atomic>

#include <fcntl.h>
#include <unistd.h>

namespace orvek {
namespace {

using namespace std::chrono_literals;

// A run's input over a pipe that nobody writes to: its read waits until the run is broken.
class SilentPipe final : public RunPipeReader {
public:
    SilentPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            file_ = std::make_unique<FdFile>(fds[0], "silent", true);
            writeEnd_ = fds[1];
        }
    }
    ~SilentPipe() override {
        if (writeEnd_ >= 0) ::close(writeEnd_);
    }
    IoResult read(char* buf, size_t len) override {
        reading_.store(true);
        reading_.notify_all();
        return file_->read(buf, len);
    }
    // Until the run is in its first read: a session closed before then ends the run unstarted.
    void awaitReading() const { reading_.wait(false); }
    Error close() override { return file_->close(); }

private:
    std::unique_ptr<FdFile> file_;
    int writeEnd_ = -1;
    std::atomic<bool> reading_ {false};
};

class ServiceThreadCountThreaded : public testing::SeamSession { };

TEST_F(ServiceThreadCountThreaded, ZeroAfterTheLastSessionClosesAndTheThreadsAreStopped) {
    testing::PtyDevice device;
    ASSERT_TRUE(device.ok());
    // What an earlier case in this process left is not this case's to count.
    ASSERT_TRUE(stopServiceThreads(20s));
    const std::string setup
        = ": ms Interval.millisecond swap dt::* ;\n"
          ": hold >xs x:.gate pipe> drop xdrop ;\n"
          ": start Pip.newPipParams^ >xs 0 pipe::new x:.gate! x:peek spawn: hold"
          " xdrop ;\n"
          "sess .setConfig~ nip var: h  Pipe.newTicker^ var: tp\n"
          "h @ EventTimer.new^ >xs 3600000 ms x:.eventAfter^ xdrop\n"
          "h @ EventTicker.new^ >xs 3600000 ms x:.eventEvery^ xdrop\n"
          "3600000 ms tp @ pipe::tickerStart\n"
          "\"sleep\" ( \"600\" s) 0 h @ EventSysExec.new^ drop\n"
          "\""
        + device.linePath() + "\" 9600 FixtureLine.open^ >xs h @ x:.watch^ xdrop\nstart\n";
    EXPECT_EQ(run(setup), "");
    EXPECT_EQ(session_->send("1 $", 0).output, "1");
    // pip, timer, ticker, ticker pipe, child program, readiness thread, worker.
    EXPECT_EQ(liveServiceThreads(), 7);
    EXPECT_EQ(ReadinessThread::instance().watchCount(), 1);

    // A run over a pipe, on a session of its own whose runs have providers of their own.
    const SessionOptions options {SessionKind::Local, false, 0};
    auto other = Session::create(&options);
    ASSERT_TRUE(other);
    auto silent = std::make_shared<SilentPipe>();
    RunInputPipe in(silent);
    Outcome<RunHandle> piped = other.value()->run(&in, nullptr);
    ASSERT_TRUE(piped);
    EXPECT_EQ(liveServiceThreads(), 8);
    silent->awaitReading();

    // The pip, the clocks, the child program, the watch and the run go on after the close.
    EXPECT_EQ(session_->close(), nullptr);
    session_ = nullptr;
    EXPECT_EQ(other.value()->close(), nullptr);
    EXPECT_EQ(liveServiceThreads(), 7);
    EXPECT_TRUE(stopServiceThreads(20s));
    EXPECT_EQ(liveServiceThreads(), 0);
    (void)piped.value().wait();
}

} // namespace
} // namespace orvek
