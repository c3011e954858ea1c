// The client across threads: tasks that send at once share the process's pool and share
// handle, and a break from another thread ends a send that would otherwise wait for ever.
#include "recorder_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace orvek::httptest {
namespace {

// Sends X's top n times on one dialer and prints how many came back with a response.
constexpr const char* kSendLoop
    = ": req HttpReq.new^ >xs \"http\" x:.hostAddress.scheme! \"127.0.0.1\" x:.hostAddress.host! "
      "{P} x:.hostAddress.port! \"{TAG}\" \"X-Rec\" x:.headers.add^ ;\n"
      ": many 0 1 20 range foreach x:peek y:.send^ if drop 1 + else drop then /foreach ;\n"
      "req HttpDialer.new^ >ys many $\n";

TEST(ClientThreaded, EightTasksSendAtOnce) {
    constexpr int kTasks = 8;
    std::vector<std::string> tags;
    std::vector<std::string> outs(kTasks);
    for (int i = 0; i < kTasks; i++)
        tags.push_back(uniqueTag("many"));
    // Every session is opened before the threads start, so that the sends overlap.
    std::vector<ApiSession> sessions;
    for (int i = 0; i < kTasks; i++)
        sessions.push_back(openSession());
    std::vector<std::thread> threads;
    for (int i = 0; i < kTasks; i++)
        threads.emplace_back(
            [&, i] { outs[i] = runOrvek(sessions[i], fillScript(kSendLoop, tags[i])); });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kTasks; i++) {
        EXPECT_EQ(outs[i], "20") << "task " << i;
        EXPECT_EQ(recordsOf(tags[i]).size(), 20u) << "task " << i;
    }
}

TEST(ClientThreaded, ABreakEndsASendToAServerThatNeverAnswers) {
    // A request held by X, to the path where the recorder never answers.
    const std::string req
        = "HttpReq.new^ >xs \"http\" x:.hostAddress.scheme! \"127.0.0.1\" x:.hostAddress.host! "
          "{P} x:.hostAddress.port! \"{TAG}\" \"X-Rec\" x:.headers.add^ \"hang\" x:.path! ";
    const std::string send = "HttpDialer.new^ >ys x:peek y:.send^ $ \" \" $ $ \" after\" $";
    const struct {
        const char* name;
        std::string script;
        // The break ends the line quietly, in a word as outside any: the words after the send
        // never see it as if it had come back.
        const char* output;
    } cases[] = {
        {"in a word", ": hang " + req + send + " ;\nhang\n\"next\" $", "next"},
        {"outside any word", req + send + "\n\"next\" $", "next"},
    };
    for (const auto& c : cases) {
        const std::string tag = uniqueTag("hang");
        ApiSession s = openSession();
        std::atomic<std::chrono::steady_clock::time_point> brokeAt {};
        // The break comes once the server holds the request: the send is then surely waiting.
        std::thread breaker([&] {
            waitForRecords(tag, 1);
            brokeAt = std::chrono::steady_clock::now();
            s.breakRun();
        });
        RunResult r = s.runScriptWithOutput(fillScript(c.script, tag));
        const auto ended = std::chrono::steady_clock::now();
        breaker.join();
        EXPECT_EQ(r.status, RunStatus::Ok) << c.name;
        EXPECT_EQ(r.output, c.output) << c.name;
        EXPECT_EQ(recordsOf(tag).size(), 1u) << c.name;
        // Tolerant bound: the server would hold the request for an hour.
        EXPECT_LT(ended - brokeAt.load(), std::chrono::seconds(10)) << c.name;
    }
}

} // namespace
} // namespace orvek::httptest
