// The embedding interface from several threads: concurrent senders, runs over pipes, and
// breaks from another thread into runs and into the event loop.
#include "session/tests/embedding_fixture.h"

#include <chrono>
#include <thread>

namespace orvek {
namespace {

using embed_test::errText;
using embed_test::openSession;
using embed_test::StringSink;
using embed_test::StringSource;

TEST(EmbeddingThreaded, TwoThreadsSendingAtOnceEachGetTheirOwnOutput) {
    ApiSession api = openSession();
    std::atomic<int> mismatches {0};
    auto sender = [&](int who) {
        for (int i = 0; i < 40; i++) {
            const std::string want = std::to_string(who * 1000 + i);
            SendResult r = api.send(want + " $", 0);
            if (r.output != want || r.err) mismatches++;
        }
    };
    std::thread a(sender, 1);
    std::thread b(sender, 2);
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(EmbeddingThreaded, PipeRunsEndOnTheirOwnThreadAndCloseTheirStreams) {
    ApiSession api = openSession();
    auto in = std::make_shared<StringSource>("6 7 * $");
    auto out = std::make_shared<StringSink>();
    RunInputPipe pipeIn(in);
    RunOutputPipe pipeOut(out);
    auto h = api.run(&pipeIn, &pipeOut);
    ASSERT_TRUE(h.ok()) << errText(h.error());
    RunResult r = h.value().wait();
    EXPECT_EQ(r.status, RunStatus::Ok) << errText(r.unwrap());
    EXPECT_EQ(out->text(), "42");
    EXPECT_TRUE(in->closed.load());
    EXPECT_TRUE(out->closed.load());
    // A string input with a piped output, and a piped input with the output captured.
    auto out2 = std::make_shared<StringSink>();
    RunInputString str("\"s\" $");
    RunOutputPipe pipeOut2(out2);
    EXPECT_EQ(api.run(&str, &pipeOut2).value().wait().status, RunStatus::Ok);
    EXPECT_EQ(out2->text(), "s");
    RunInputPipe pipeIn2(std::make_shared<StringSource>("\"c\" $"));
    RunOutputCapture capture;
    EXPECT_EQ(api.run(&pipeIn2, &capture).value().wait().output, "c");
}

// Breaks the session until the flag is set: a break before the run starts is lost, so the
// host keeps asking.
void breakUntil(const ApiSession& api, const std::atomic<bool>& done) {
    while (!done.load()) {
        api.breakRun();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(EmbeddingThreaded, ABreakEndsTheRunningWordAndTheRestOfTheTextRuns) {
    ApiSession api = openSession();
    std::atomic<bool> done {false};
    RunResult r;
    std::thread runner([&] {
        r = api.runScriptWithOutput(": spin begin again ; \"a\" $ spin \"b\" $");
        done = true;
    });
    breakUntil(api, done);
    runner.join();
    EXPECT_EQ(r.status, RunStatus::Ok) << errText(r.unwrap());
    EXPECT_EQ(r.output, "ab");
}

TEST(EmbeddingThreaded, ABreakIntoTheEventLoopWordRunsTheWordAgain) {
    ApiSession api = openSession();
    auto out = std::make_shared<StringSink>();
    api.setStdout(newTextWriterFromWriter(out).value());
    ASSERT_EQ(api.runScript("0 var: loopPasses\n"
                            ": spinFirst loopPasses inc loopPasses @ 1 == if begin again then ;")
                  .status,
        RunStatus::Ok);
    std::atomic<bool> done {false};
    Error err;
    std::thread loop([&] {
        err = api.runEventLoop("spinFirst");
        done = true;
    });
    breakUntil(api, done);
    loop.join();
    EXPECT_EQ(err, nullptr) << errText(err);
    EXPECT_EQ(out->text(), "") << "a break is no fault";
    const std::string passes = api.runScriptWithOutput("loopPasses @ $").output;
    EXPECT_GE(std::stoi(passes), 2) << "the broken pass was followed by one that returned";
}

class Gate final : public Object { };
std::atomic<bool> gOpen {false};

TEST(EmbeddingThreaded, SendsWaitForTheEventLoopThatHoldsTheSendLock) {
    ApiSession api = openSession();
    const TypeReg regs[] = {newTypeReg<Gate>("Gate", [](Type& t) {
        t.registerNativeClassMethodSec("wait", [](RunFrame*, const TypeObjPair&) {
            while (!gOpen.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    })};
    ASSERT_EQ(errText(api.registerTypes(regs)), "<none>");
    ASSERT_EQ(api.runScript(": waitGate Gate.wait^ ;").status, RunStatus::Ok);
    std::atomic<bool> loopEnded {false};
    std::thread loop([&] {
        EXPECT_EQ(api.runEventLoop("waitGate"), nullptr);
        loopEnded = true;
    });
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        gOpen = true;
    });
    while (!api.sess->task()->activeRuns())
        std::this_thread::yield();
    SendResult r = api.send("\"after\" $", 0);
    EXPECT_TRUE(loopEnded.load()) << "the send waited for the loop";
    EXPECT_EQ(r.output, "after");
    opener.join();
    loop.join();
    EXPECT_EQ(api.close(), nullptr);
}

} // namespace
} // namespace orvek
