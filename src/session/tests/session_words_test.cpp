// The words that reach the running task's session: `logger` pushes the session's own logger,
// `logAt` logs through it, and a task without a session faults once the operands are taken.
#include "kernel/tests/test_support.h"
#include "session/session.h"
#include "text/tests/temp_dir_test.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

class SessionWordsTest : public testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        testing::requireRuntime();
    }
    // Looks the word up in the global context, runs it on the given task and provider, and turns
    // the result into text. An empty string means success, so tests can compare it directly with a
    // fault's text.
    static std::string runWord(Task* task, RunProvider* rp, const char* name) {
        Error e = runExecWord(task, rp, globalDC()->findWordByName(name));
        return e ? e->text() : "";
    }
    // Pushes what one logAt call takes: the message, the value 42, then the level on top.
    static void pushRecord(RunProvider* rp, const char* message, int32_t level) {
        rp->dataStack.push(Value::ofStr(message));
        rp->dataStack.push(Value::ofInt(42));
        rp->dataStack.push(Value::ofInt(level));
    }
};

TEST_F(SessionWordsTest, LogAtWritesThroughTheSessionsLogger) {
    auto s = Session::create(SessionKind::Local);
    ASSERT_TRUE(s) << s.error()->text();
    Session& session = *s.value();
    const std::string path = dir + "/session.log";
    session.initLogProvider("svc", "i1", kLogInfo, Ref<Object>(newFileLogProvider(path)));
    RunProvider* rp = session.provider();

    EXPECT_EQ(runWord(session.task(), rp, "logger"), "");
    // The pop also empties the stack, so the length check further down sees only what logAt
    // leaves.
    EXPECT_EQ(rp->dataStack.pop().asObject(), session.logger());
    pushRecord(rp, "kept", kLogInfo);
    EXPECT_EQ(runWord(session.task(), rp, "logAt"), "");
    // Debug lies below the info level given to initLogProvider. The word still succeeds and must
    // take its three operands, though nothing is written.
    pushRecord(rp, "filtered", kLogDebug);
    EXPECT_EQ(runWord(session.task(), rp, "logAt"), "");
    EXPECT_EQ(rp->dataStack.len(), 0);
    const std::string text = contentOf(path);
    // The first 24 characters are not compared, only counted: 24 + 21 gives 45 for one line, so a
    // second record would fail here. This must be fatal, because substr(24) throws on a shorter
    // text.
    ASSERT_EQ(text.size(), 24u + std::string(",svc,i1,info,kept,42\n").size()) << text;
    EXPECT_EQ(text.substr(24), ",svc,i1,info,kept,42\n");
}

TEST_F(SessionWordsTest, ATaskWithoutASessionFaults) {
    testing::LocalRun r;
    EXPECT_EQ(runWord(r.task.get(), r.rp.get(), "logger"), "logger: nil Task.session");
    pushRecord(r.rp.get(), "m", kLogInfo);
    EXPECT_EQ(runWord(r.task.get(), r.rp.get(), "logAt"), "logAt: nil Task.session");
    // All three operands are gone although logAt faulted, so a fault leaves nothing for the next
    // word to trip over.
    EXPECT_EQ(r.rp->dataStack.len(), 0);
}

TEST_F(SessionWordsTest, ATaskOutlivingItsSessionNoLongerPointsToIt) {
    auto s = Session::create(SessionKind::Local);
    ASSERT_TRUE(s) << s.error()->text();
    // This reference keeps the task alive once the session is gone, so its session pointer can
    // still be read.
    Ref<Task> task(s.value()->task());
    EXPECT_EQ(task->session, s.value().get());
    // Assigning an error replaces the held value and so drops the outcome's reference to the
    // session.
    s = Outcome<Ref<Session>>(makeError("closed"));
    EXPECT_EQ(task->session, nullptr);
}

} // namespace
} // namespace orvek
