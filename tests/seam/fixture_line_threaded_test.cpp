// The fixture's serial line against its fake device: frames out, lines in with a deadline, a
// blocking read that a break ends, lines posted into the event loop through the readiness
// thread, a watch that ends when the device goes, and the open lines the exit hook and the
// break hook reach.
#include "fixture/fixture.h"
#include "kernel/readiness_thread.h"
#include "pty_device.h"
#include "seam_support.h"
#include "session/event_loop.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace orvek {
namespace {

using namespace std::chrono_literals;
using testing::PtyDevice;

class FixtureLineThreaded : public testing::SeamSession {
protected:
    void SetUp() override {
        SeamSession::SetUp();
        ASSERT_TRUE(device_.ok());
        ASSERT_EQ(run("\"" + device_.linePath() + "\" 9600 FixtureLine.open^ var: ln\n"), "");
    }
    void TearDown() override {
        run("ln @ >xs x:.close^ xdrop\n");
        SeamSession::TearDown();
    }

    PtyDevice device_;
};

TEST_F(FixtureLineThreaded, FramesGoOutAndLinesComeInWithADeadline) {
    EXPECT_EQ(run("ln @ >xs \"hello\" x:.send^ \"\" x:.send^ xdrop\n"), "");
    EXPECT_EQ(device_.readUntil("<>\n", 20s), "<hello>\n<>\n");
    device_.send("pong\nhalf");
    EXPECT_EQ(run("ln @ >xs 20000 x:.readLine^ $ $ xdrop\n"), "truepong");
    EXPECT_EQ(run("ln @ >xs 20 x:.readLine^ $ xdrop\n"), "false");
    device_.send(" done\n");
    EXPECT_EQ(run("ln @ >xs 20000 x:.readLine^ drop $ x:.isOpen $ xdrop\n"), "half donetrue");
    EXPECT_EQ(fixture::openLineCount(), 1);
    EXPECT_EQ(run("ln @ >xs x:.close^ x:.isOpen $ \"x\" x:.send^ xdrop\n")
                  .rfind("falseFatal Error: [repl] FixtureLine.send: line closed\n", 0),
        0u);
    EXPECT_EQ(fixture::openLineCount(), 0);
    EXPECT_EQ(device_.readUntil("BYE\n", 20s), "<hello>\n<>\nBYE\n");
    EXPECT_TRUE(device_.cooked());
}

TEST_F(FixtureLineThreaded, ArgumentsAreChecked) {
    struct Case {
        std::string source;
        std::string want;
    };
    const Case kCases[] = {
        {"ln @ >xs 5 x:.send^ xdrop\n", "FixtureLine.send: want String, got int"},
        {"ln @ >xs \"5\" x:.readLine^ xdrop\n", "FixtureLine.readLine: want Int, got string"},
        {"ln @ >xs 5 x:.watch^ xdrop\n", "FixtureLine.watch: want MethodRef, got int"},
        {"\"/dev/null\" 9600 FixtureLine.open^\n", "FixtureLine.open: open /dev/null: "},
        {"\"/nonexistent\" 9600 FixtureLine.open^\n", "FixtureLine.open: open /nonexistent: "},
        {"\"" + device_.linePath() + "\" 9601 FixtureLine.open^\n", "unsupported baud rate 9601"},
    };
    for (const Case& c : kCases) {
        const std::string out = run(c.source);
        EXPECT_NE(out.find(c.want), std::string::npos) << c.source << " gave " << out;
    }
}

// A read that waits is ended by a break of its run; the member answers false and the word
// stops there, and with it the rest of its line. The device learns when the read is about to
// wait.
TEST_F(FixtureLineThreaded, ABlockingReadEndsOnABreak) {
    run(": waitLine ln @ >xs \"waiting\" x:.send^ 600000 x:.readLine^ $ \" read\" $ xdrop ;\n");
    std::future<SendResult> waiting = std::async(std::launch::async,
        [this] { return session_->send("waitLine \"after\" $\n\"next\" $", 0); });
    ASSERT_NE(device_.readUntil("<waiting>\n", 20s).find("<waiting>"), std::string::npos);
    std::this_thread::sleep_for(20ms);
    while (waiting.wait_for(1ms) != std::future_status::ready)
        session_->breakRun();
    const SendResult r = waiting.get();
    EXPECT_EQ(r.err, nullptr);
    EXPECT_EQ(r.output, "next");
    // The line still serves afterwards.
    device_.send("late\n");
    EXPECT_EQ(run("ln @ >xs 20000 x:.readLine^ drop $ xdrop\n"), "late");
}

// What the device sends is posted into the event loop by the readiness thread, one event per
// line with the line's text, until the device goes; then the watch ends by itself.
TEST_F(FixtureLineThreaded, AWatchPostsEachLineIntoTheEventLoop) {
    ASSERT_EQ(run(": FixtureLine#heard .params nip toJson $ \" \" $ ;\n"
                  ": serve EventLoop.inst.pipe pipe> dup .handler nip ^ ;\n"
                  "ln @ .heard~ nip var: h\n"),
        "");
    const int32_t before = ReadinessThread::instance().watchCount();
    ASSERT_EQ(run("ln @ >xs h @ x:.watch^ xdrop\n"), "");
    EXPECT_EQ(ReadinessThread::instance().watchCount(), before + 1);
    EXPECT_NE(run("ln @ >xs h @ x:.watch^ xdrop\n").find("FixtureLine.watch: already watched"),
        std::string::npos);
    device_.send("one\ntwo\n");
    EXPECT_EQ(run("serve serve\n"), "[\"one\"] [\"two\"] ");
    // While watched, reads are the watch's.
    EXPECT_EQ(run("ln @ >xs 20000 x:.readLine^ $ xdrop\n"), "false");
    EXPECT_EQ(run("ln @ >xs x:.close^ xdrop\n"), "");
    EXPECT_EQ(ReadinessThread::instance().watchCount(), before);
}

TEST(FixtureLineFarEndThreaded, AWatchEndsWhenTheDeviceGoes) {
    testing::requireRuntime();
    auto s = Session::create(SessionKind::Local);
    ASSERT_TRUE(s);
    ASSERT_EQ(launchLinkedLibraries(ApiSession(s.value())), nullptr);
    const int32_t before = ReadinessThread::instance().watchCount();
    {
        auto device = std::make_unique<PtyDevice>();
        ASSERT_TRUE(device->ok());
        const SendResult r = s.value()->send("\"" + device->linePath()
                + "\" 9600 FixtureLine.open^ >xs sess .setConfig~ nip x:.watch^ xdrop",
            0);
        ASSERT_EQ(r.err, nullptr) << r.err->text();
        EXPECT_EQ(ReadinessThread::instance().watchCount(), before + 1);
    }
    EXPECT_TRUE(
        testing::eventually([&] { return ReadinessThread::instance().watchCount() == before; }));
    (void)s.value()->close();
}

} // namespace
} // namespace orvek
