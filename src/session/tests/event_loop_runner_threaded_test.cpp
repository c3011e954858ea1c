// The event-loop runner: a word that cannot run, a fault reported once before the word runs
// again, and a pip's fault that stops neither the word nor its wait.
#include "frontend/event_loop_runner.h"
#include "frontend/interpret.h"
#include "kernel/tests/test_support.h"
#include "session/session.h"
#include "text/stream_providers.h"
#include "text/string_builder.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvek {
namespace {

// Each test gets its own session, with stdout and stderr both going to one StringBuilder. Fault
// reports and the words' own output therefore end up in a single string, where a test can check
// their text and their position.
class EventLoopRunnerThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        testing::requireRuntime();
        auto s = Session::create(SessionKind::Local);
        // The check has to come before the value is moved out; a fatal failure here ends SetUp,
        // and GoogleTest then skips the test body.
        ASSERT_TRUE(s) << s.error()->text();
        session_ = std::move(s).value();
        // Fault reports carry this name in brackets; the report test below looks for "[eventLoop]
        // boom".
        session_->task()->name = "eventLoop";
        out_ = makeRef<StringBuilder>();
        rp()->setStdout(out_);
        rp()->setStderr(out_);
    }

    RunProvider* rp() const { return session_->provider(); }
    void define(const std::string& source) {
        // Definitions are fed in as standard input, so each call replaces the reader left by the
        // one before.
        rp()->setStdin(newTextReaderFromString(source));
        ASSERT_EQ(bootstrapREPL(session_->task(), rp()), nullptr);
    }
    // The runner's error text, "" for none.
    std::string runLoop(std::string_view name) {
        Error e = runEventLoopSession(session_->task(), rp(), name);
        return e ? e->text() : "";
    }

    Ref<Session> session_;
    Ref<StringBuilder> out_;
};

TEST_F(EventLoopRunnerThreaded, AWordThatCannotRunIsAnError) {
    define("5 var: v\n");
    // An undefined name, a variable and "dup" all get the same message, since none of them is a
    // colon word.
    for (const char* name : {"nosuch", "v", "dup"}) {
        EXPECT_EQ(runLoop(name),
            std::string("RunEventLoopSession: missing colon word ") + name
                + " (compile host trampoline first)");
    }
    EXPECT_EQ(runEventLoopSession(nullptr, rp(), "")->text(),
        "RunEventLoopSession: nil Task or RunProvider");
    // The refusals come back only as error values; nothing is written to the session's output.
    EXPECT_EQ(out_->toString(), "");
}

TEST_F(EventLoopRunnerThreaded, AFaultIsReportedOnceAndTheWordRunsAgainFromEmptyStacks) {
    // The first pass sets passes to 1, and 1 < 2 raises boom with 1 2 3 still on the stack. The
    // second sets it to 2, skips the error and prints the depth. That depth is 3; leftovers from
    // the broken pass would have made it 6.
    define("0 var: passes\n"
           ": loop 1 2 3 passes @ 1 + passes ! passes @ 2 < if \"boom\" error then"
           " depth $ \" passes \" $ passes @ $ ;\n");
    EXPECT_EQ(runLoop("loop"), "");
    const std::string out = out_->toString();
    EXPECT_EQ(out.find("Fatal Error: [eventLoop] boom"), 0u) << out;
    EXPECT_NE(out.find("3 passes 2"), std::string::npos) << out;
    // The search starts one past the first match, so it finds only a second report.
    EXPECT_EQ(out.find("boom", out.find("boom") + 1), std::string::npos) << out;
}

TEST_F(EventLoopRunnerThreaded, APipsFaultStopsNeitherTheWordNorItsWait) {
    // The pip faults while the word waits 300 ms on its timer pipe, so "served" shows that the
    // wait outlived the fault.
    define(": ms Interval.millisecond swap dt::* ;\n"
           "Pipe.newTimer^ var: t\n"
           ": bad drop \"boom\" error ;\n"
           ": loop Pip.newPipParams^ spawn: bad 300 ms t @ pipe::timerAfter t @ pipe> drop"
           " \"served\" $ ;\n");
    EXPECT_EQ(runLoop("loop"), "");
    // The word can return before its pip has fully ended, so the output is read only once no
    // descendants are left.
    while (session_->task()->descendantCount.load() != 0)
        std::this_thread::yield();
    const std::string out = out_->toString();
    EXPECT_NE(out.find("Fatal Error: [bad#1] boom"), std::string::npos) << out;
    EXPECT_NE(out.find("served"), std::string::npos) << out;
    // A second "served" would mean that the pip's fault had made the runner start the word again.
    EXPECT_EQ(out.find("served", out.find("served") + 1), std::string::npos) << out;
}

} // namespace
} // namespace orvek
