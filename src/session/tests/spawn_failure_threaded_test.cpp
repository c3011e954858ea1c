// A thread that cannot be started (the system's thread limit) is a fault of the word that asked
// for it, never an abort, and leaves everything as it was: the task tree and the context's lock
// for a pip, the source or pipe for a clock or child program, the session for a piped run or
// its first request.
#include "frontend/interpret.h"
#include "kernel/dictionary_context.h"
#include "kernel/service_threads.h"
#include "kernel/tests/test_support.h"
#include "session/session.h"
#include "text/stream_providers.h"
#include "text/string_builder.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orvek {
namespace {

constexpr const char* kNoThread = "cannot start a thread: Resource temporarily unavailable";

class SpawnFailureThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        testing::requireRuntime();
        auto s = Session::create(SessionKind::Local);
        ASSERT_TRUE(s) << s.error()->text();
        session_ = std::move(s).value();
        session_->task()->name = "repl";
    }
    void TearDown() override {
        if (session_) (void)session_->close();
        EXPECT_TRUE(stopServiceThreads(std::chrono::seconds(20)));
    }
    // Interprets the lines at the session's prompt; the next `failures` thread starts fail.
    std::string run(const std::string& source, int32_t failures = 0, bool waitForPips = false) {
        RunProvider* rp = session_->provider();
        auto out = makeRef<StringBuilder>();
        rp->setStdin(newTextReaderFromString(source));
        rp->setStdout(out);
        rp->setStderr(out);
        failNextServiceSpawns(failures);
        Error e = bootstrapREPL(session_->task(), rp);
        failNextServiceSpawns(0);
        EXPECT_EQ(e, nullptr) << e->text();
        if (waitForPips) {
            EXPECT_TRUE(
                eventually([this] { return session_->task()->descendantCount.load() == 0; }));
        }
        return out->toString();
    }
    bool eventually(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    Ref<Session> session_;
};

// The pip's number is given back, the tree holds no pip and the context can be changed again;
// the next pip starts as if the failed one had never been asked for.
TEST_F(SpawnFailureThreaded, APipThatCannotStartLeavesTheTreeAndTheLockAsTheyWere) {
    run(": solo drop \"again\" error ; : go Pip.newPipParams^ spawn: solo ;\n");
    const std::string failed = run("go \" after\" $\n", 1);
    EXPECT_EQ(failed.rfind(std::string("Fatal Error: [repl] spawnPip: ") + kNoThread + "\n", 0), 0u)
        << failed;
    EXPECT_EQ(failed.find("after"), std::string::npos) << failed;
    EXPECT_EQ(session_->task()->descendantCount.load(), 0);
    EXPECT_EQ(run(": later 1 ; later $\n"), "1");
    const std::string next = run("go\n", 0, true);
    EXPECT_NE(next.find("Fatal Error: [solo#1] again"), std::string::npos) << next;
}

// Each source or pipe that needs a thread of its own faults with its word and stays usable.
TEST_F(SpawnFailureThreaded, ClockAndChildProgramSourcesFaultAndStayAsTheyWere) {
    run(": ms Interval.millisecond swap dt::* ;\n"
        "DynamicObject.new^ .clone~ nip var: h\n"
        "h @ EventTimer.new^ var: tm  h @ EventTicker.new^ var: tk  Pipe.newTicker^ var: tp\n");
    struct Case {
        const char* script;
        std::string want;
    };
    const Case kCases[] = {
        {"tm @ >xs 1000 ms x:.eventAfter^ xdrop\n", "EventTimer: "},
        {"tk @ >xs 1000 ms x:.eventEvery^ xdrop\n", "EventTicker: "},
        {"1000 ms tp @ pipe::tickerStart\n", "pipe::tickerStart: "},
        {"\"true\" ( s) 5 h @ EventSysExec.new^ drop\n", "EventSysExec.new: "},
    };
    for (const Case& c : kCases) {
        const int32_t before = liveServiceThreads();
        const std::string failed = run(c.script, 1);
        EXPECT_EQ(failed.rfind("Fatal Error: [repl] " + c.want + kNoThread + "\n", 0), 0u)
            << failed;
        EXPECT_EQ(liveServiceThreads(), before) << c.script;
        EXPECT_EQ(run(c.script), "") << c.script;
    }
}

TEST_F(SpawnFailureThreaded, APipedRunAndAFirstRequestAreRefusedWithTheError) {
    struct NeverReads final : RunPipeReader {
        IoResult read(char*, size_t) override { return {0, true, nullptr}; }
        Error close() override { return nullptr; }
    };
    RunInputPipe in(std::make_shared<NeverReads>());
    failNextServiceSpawns(1);
    Outcome<RunHandle> h = session_->run(&in, nullptr);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error()->text(), std::string("session: ") + kNoThread);
    failNextServiceSpawns(1);
    SendResult refused = session_->send("1 $", 0);
    ASSERT_NE(refused.err, nullptr);
    EXPECT_EQ(refused.err->text(), std::string("session: ") + kNoThread);
    EXPECT_EQ(session_->send("1 $", 0).output, "1");
    Outcome<RunHandle> again = session_->run(&in, nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(runResultError(again.value().wait()), nullptr);
}

} // namespace
} // namespace orvek
