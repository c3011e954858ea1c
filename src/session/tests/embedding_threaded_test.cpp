// The embedding interface from several threads: concurrent senders, runs over pipes, breaks
// from another thread into runs and into the event loop, the resting output re-pointed while
// the loop writes, and runs that would overlap on one session.
#include "session/tests/embedding_fixture.h"
#include "text/string_builder.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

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

// Runs the text while the host breaks the session again and again.
RunResult runWhileBreaking(const ApiSession& api, const std::string& text) {
    std::atomic<bool> done {false};
    RunResult r;
    std::thread runner([&] {
        r = api.runScriptWithOutput(text);
        done = true;
    });
    breakUntil(api, done);
    runner.join();
    return r;
}

TEST(EmbeddingThreaded, ABreakEndsTheRunningWordAndItsLineAndTheRestOfTheTextRuns) {
    ApiSession api = openSession();
    ASSERT_EQ(api.runScript(": spin begin again ;").status, RunStatus::Ok);
    RunResult r = runWhileBreaking(api, "\"a\" $ spin \"b\" $\n\"c\" $");
    EXPECT_EQ(r.status, RunStatus::Ok) << errText(r.unwrap());
    EXPECT_EQ(r.output, "ac");
    // Defined in the same text, the word may be compiled while a break lands: then it is
    // dropped whole with the rest of its line and the text goes on with the next line, so it
    // either runs as above or is not there at all, never half built.
    r = runWhileBreaking(api, ": spin2 begin again ;\n\"a\" $ spin2 \"b\" $\n\"c\" $");
    if (r.status == RunStatus::Ok) {
        EXPECT_EQ(r.output, "ac");
    } else {
        EXPECT_EQ(r.output, "a");
        EXPECT_NE(errText(r.unwrap()).find("unknown word \"spin2\""), std::string::npos)
            << errText(r.unwrap());
    }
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

// The host points the resting output at one writer after another while the event loop
// writes through it: every write lands whole in one of them, and a writer let go is freed
// only after the writes that took it.
TEST(EmbeddingThreaded, TheRestingOutputIsRepointedWhileTheEventLoopWrites) {
    ApiSession api = openSession();
    ASSERT_EQ(
        api.runScript(": writeMany 1 3000 range foreach \"x\" $ /foreach ;").status, RunStatus::Ok);
    std::vector<std::shared_ptr<StringSink>> sinks {std::make_shared<StringSink>()};
    api.setStdout(newTextWriterFromWriter(sinks.back()).value());
    std::atomic<bool> done {false};
    Error err;
    std::thread loop([&] {
        err = api.runEventLoop("writeMany");
        done = true;
    });
    // At least one repointing even when a loaded machine lets the loop finish first.
    do {
        sinks.push_back(std::make_shared<StringSink>());
        api.setStdout(newTextWriterFromWriter(sinks.back()).value());
    } while (!done.load());
    loop.join();
    EXPECT_EQ(err, nullptr) << errText(err);
    size_t written = 0;
    for (const auto& sink : sinks) {
        const std::string text = sink->text();
        EXPECT_EQ(text.find_first_not_of('x'), std::string::npos) << text;
        written += text.size();
    }
    EXPECT_EQ(written, 3000u);
    EXPECT_GT(sinks.size(), 1u);
}

// The resting output and error pointed at one writer that is not made for two threads: the
// event loop writing its output and its pip writing errors, each through its own of the two,
// never write into it at once.
TEST(EmbeddingThreaded, OutputAndErrorPointedAtOneWriterTakeItsOneLock) {
    ApiSession api = openSession();
    auto both = makeRef<StringBuilder>();
    api.setStdout(both);
    api.setStderr(both);
    ASSERT_EQ(api.runScript("0 pipe::new var: started 0 pipe::new var: done\n"
                            ": errs drop true started @ >pipe\n"
                            "  1 2000 range foreach \"e\" $$ /foreach true done @ >pipe ;\n"
                            ": both Pip.newPipParams^ spawn: errs started @ pipe> drop\n"
                            "  1 2000 range foreach \"o\" $ /foreach done @ pipe> drop ;")
                  .status,
        RunStatus::Ok);
    EXPECT_EQ(api.runEventLoop("both"), nullptr);
    const std::string text = both->toString();
    EXPECT_EQ(std::count(text.begin(), text.end(), 'e'), 2000);
    EXPECT_EQ(std::count(text.begin(), text.end(), 'o'), 2000);
    EXPECT_EQ(text.size(), 4000u);
}

// While one run is active on a session, every other way of running on it is refused with
// an error value and leaves the active run alone; once it ends, runs work again.
TEST(EmbeddingThreaded, ASecondRunWhileOneIsActiveGetsAnErrorValue) {
    ApiSession api = openSession();
    ASSERT_EQ(api.runScript(": spin begin again ; : quick ;").status, RunStatus::Ok);
    std::atomic<bool> done {false};
    RunResult first;
    std::thread runner([&] {
        first = api.runScriptWithOutput("\"a\" $ spin\n\"b\" $");
        done = true;
    });
    while (!api.sess->task()->activeRuns())
        std::this_thread::yield();
    const std::string active = "session: a run is already active";
    struct Case {
        const char* name;
        std::function<std::string()> attempt;
    };
    const Case kCases[] = {
        {"runScript", [&] { return errText(api.runScript("1 drop").unwrap()); }},
        {"runScriptWithOutput",
            [&] { return errText(api.runScriptWithOutput("1 drop").unwrap()); }},
        {"run over a pipe",
            [&] {
                RunInputPipe in(std::make_shared<StringSource>("1 drop"));
                auto h = api.run(&in, nullptr);
                return errText(h ? h.value().wait().unwrap() : h.error());
            }},
        {"send", [&] { return errText(api.send("1 drop", 0).err); }},
        {"runEventLoop", [&] { return errText(api.runEventLoop("quick")); }},
        {"interpretReader",
            [&] { return errText(api.interpretReader(std::make_shared<StringSource>("1 drop"))); }},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(c.attempt(), active) << c.name;
    EXPECT_FALSE(done.load());
    breakUntil(api, done);
    runner.join();
    EXPECT_EQ(first.status, RunStatus::Ok) << errText(first.unwrap());
    EXPECT_EQ(first.output, "ab");
    EXPECT_EQ(api.runScriptWithOutput("\"again\" $").output, "again");
    EXPECT_EQ(api.send("\"sent\" $", 0).output, "sent");
}

class Gate final : public Object { };
std::atomic<bool> gOpen {false};

TEST(EmbeddingThreaded, SendsWaitForTheEventLoopThatHoldsTheSendLock) {
    ApiSession api = openSession();
    const TypeReg regs[] = {newTypeReg<Gate>("Gate", [](Type& t) {
        static constexpr MemberRow kRows[]
            = {classMethodRow("wait", [](RunFrame&, const TypeObjPair&, int32_t) {
                  while (!gOpen.load())
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
              })};
        registerMembers(t, kRows);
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
