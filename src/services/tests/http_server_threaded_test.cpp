// The server's threads racing one another: the event loop, the handlers' threads that answer,
// the idle sweep and the stop, with the gap between a handler taking a reply and the loop
// having it widened by a pause the test puts there. Run again under ThreadSanitizer; under
// AddressSanitizer a connection used after it was freed ends the test program. And a connection
// thread, which gives its connection back to the loop with what it read past its request, or
// which cannot be made.
#include "kernel/service_threads.h"
#include "loopback.h"
#include "services/connection_loop.h"
#include "services/connection_thread.h"
#include "services/http_framing.h"
#include "services/http_listener.h"
#include "services/http_serve_job.h"
#include "services/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>

namespace orvek::services {
namespace {

using namespace loopback;

std::atomic<int> gapPauseMs {0};

void pauseInGap(LoopGap) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gapPauseMs.load()));
}

// A server with two routes: "/fast", answered at once by a thread of the test, and "/stuck",
// whose jobs the test takes and answers only when asked.
class GapServer {
public:
    GapServer(int32_t readTimeoutS, int pauseMs) {
        gapPauseMs = pauseMs;
        setLoopGapHook(&pauseInGap);
        auto listener = makeRef<HttpListener>();
        listener->readTimeoutS = readTimeoutS;
        listener->handle("/fast", "fast", 0, fast_);
        listener->handle("/stuck", "stuck", 0, stuck_);
        listener->handle("/full", "full", 0, full_);
        port = freePort();
        listener->address->setPort(port);
        Outcome<std::string> address = listener->listenAddr();
        Outcome<std::shared_ptr<HttpServer>> started
            = HttpServer::start(listener, address.value(), timeoutsOf(*listener));
        if (started) server_ = std::move(started).value();
        answering_ = std::jthread([this](std::stop_token st) { answer(st); });
        holding_ = std::jthread([this](std::stop_token st) { hold(st); });
    }
    ~GapServer() {
        stop();
        answering_.request_stop();
        holding_.request_stop();
        setLoopGapHook(nullptr);
    }

    bool serving() const { return server_ != nullptr; }
    // Waits until the fast route has answered n requests (its push has returned) and the stuck
    // route holds m jobs.
    void waitFor(int answered, size_t held) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return answered_ >= answered && held_.size() >= held; });
    }
    // Answers every job the stuck route holds.
    void answerHeld() {
        std::lock_guard lock(mu_);
        for (Ref<HttpServeJob>& job : held_) {
            job->res->setBody("late");
            job->reply->push(Value::ofBool(true));
        }
        held_.clear();
    }
    void stop() {
        if (server_) server_->stopNow();
    }
    // Waits until the server counts n exchanges under way.
    void waitForExchanges(int32_t n) {
        while (server_->activeExchanges() < n)
            std::this_thread::yield();
    }
    // The pipe of "/full", which nobody reads.
    Pipe& full() { return *full_; }

    int port = 0;

private:
    void answer(std::stop_token st) {
        for (Value v; fast_->pull(v, st) == QueueStatus::Ok;) {
            auto* job = v.as<HttpServeJob>();
            job->res->setBody("fast");
            job->reply->push(Value::ofBool(true));
            std::lock_guard lock(mu_);
            answered_++;
            cv_.notify_all();
        }
    }
    void hold(std::stop_token st) {
        for (Value v; stuck_->pull(v, st) == QueueStatus::Ok;) {
            std::lock_guard lock(mu_);
            held_.emplace_back(v.as<HttpServeJob>());
            cv_.notify_all();
        }
    }

    const Ref<Pipe> fast_ = newPipe(16);
    const Ref<Pipe> stuck_ = newPipe(16);
    const Ref<Pipe> full_ = newPipe(1);
    std::shared_ptr<HttpServer> server_;
    std::mutex mu_;
    std::condition_variable cv_;
    int answered_ = 0;
    std::vector<Ref<HttpServeJob>> held_;
    std::jthread answering_;
    std::jthread holding_;
};

// The client reads the first reply and sends its next request while the handler of the first
// still pauses; that request goes to a handler that does not answer before the stop. The stop
// answers it 503, and the handler's late answer then finds nothing of the connection.
TEST(HttpServerThreaded, TheStopAnswersTheRequestAfterAPausedReply) {
    GapServer s(0, 200);
    ASSERT_TRUE(s.serving());
    const int fd = connectTo(s.port);
    ASSERT_GE(fd, 0);
    std::string rest;
    ASSERT_TRUE(sendText(fd, "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
    const ReadReply first = readReply(fd, rest);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "fast");
    ASSERT_TRUE(sendText(fd, "GET /stuck HTTP/1.1\r\nHost: x\r\n\r\n"));
    s.waitFor(1, 1);
    s.stop();
    const ReadReply second = readReply(fd, rest);
    EXPECT_EQ(second.status, 503);
    EXPECT_EQ(second.body, "HttpListener: server is shutting down\n");
    s.answerHeld();
    close(fd);
}

// A handler's reply pauses past the connection's idle time-out; the stop comes once the client
// has seen the connection close.
TEST(HttpServerThreaded, AReplyPausedPastTheIdleTimeOut) {
    GapServer s(1, 1500);
    ASSERT_TRUE(s.serving());
    const int fd = connectTo(s.port);
    ASSERT_GE(fd, 0);
    std::string rest;
    ASSERT_TRUE(sendText(fd, "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
    const ReadReply r = readReply(fd, rest);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "fast");
    EXPECT_TRUE(closedByPeer(fd));
    s.stop();
    close(fd);
}

// Two requests for a route whose pipe has room for one and nobody reads it: the second waits
// in the loop for room. The stop answers both 503, and the job left in the pipe then finds
// nothing of its connection.
TEST(HttpServerThreaded, TheStopAnswersJobsWaitingForRoom) {
    GapServer s(0, 0);
    ASSERT_TRUE(s.serving());
    int fds[2];
    for (int i = 0; i < 2; i++) {
        fds[i] = connectTo(s.port);
        ASSERT_GE(fds[i], 0);
        ASSERT_TRUE(sendText(fds[i], "GET /full HTTP/1.1\r\nHost: x\r\n\r\n"));
        s.waitForExchanges(i + 1);
    }
    EXPECT_EQ(s.full().len(), 1);
    s.stop();
    for (int fd : fds) {
        std::string rest;
        const ReadReply r = readReply(fd, rest);
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.body, "HttpListener: server is shutting down\n");
        close(fd);
    }
    Value job;
    ASSERT_EQ(s.full().pull(job), QueueStatus::Ok);
    job.as<HttpServeJob>()->reply->push(Value::ofBool(true));
}

// A request a connection thread serves: the bytes the loop read and hands over with the
// connection, those the client sends after, and the bytes read past the request that the thread
// gives back.
struct HandBack {
    const char* name;
    std::string handed;
    std::string sent;
    std::string left;
};

std::string postHead(size_t length) {
    return "POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length)
        + "\r\n\r\n";
}

// n chunks of 16 KiB.
std::string chunksOf16K(int n) {
    const std::string one = "4000\r\n" + std::string(16384, 'c') + "\r\n";
    std::string out;
    for (int i = 0; i < n; i++)
        out += one;
    return out;
}

// The thread gives the connection back with what is left of its buffer and lets the room a
// large body took go: the loop keeps that buffer for as long as the connection stays idle.
TEST(HttpServerThreaded, AConnectionThreadGivesBackNoLargeBuffer) {
    constexpr size_t kBig = size_t {2} << 20;
    constexpr size_t kRead = size_t {200} << 10;
    const std::string next = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string chunked
        = "PUT /big HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    const HandBack cases[] = {
        {"2 MiB POST, 200 KiB of it handed over", postHead(kBig) + std::string(kRead, 'b'),
            std::string(kBig - kRead, 'b'), ""},
        {"2 MiB POST handed over whole with the next request",
            postHead(kBig) + std::string(kBig, 'b') + next, "", next},
        {"chunked PUT of 2 MiB, 160 KiB of it handed over", chunked + chunksOf16K(10),
            chunksOf16K(118) + "0\r\n\r\n", ""},
    };
    for (const HandBack& c : cases) {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        const timeval limit {60, 0};
        setsockopt(ends[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(ends[0], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ServeState state(makeRef<HttpListener>(), ServeTimeouts {}, 16);
        const std::shared_ptr<ConnectionThreads> threads = ConnectionThreads::make();
        std::promise<std::pair<std::string, size_t>> given;
        std::future<std::pair<std::string, size_t>> back = given.get_future();
        ASSERT_EQ(threads->serve(state, ends[1], "peer", c.handed,
                      [&given](int, std::string buffered) {
                          const size_t room = buffered.capacity();
                          given.set_value({std::move(buffered), room});
                          return true;
                      }),
            nullptr)
            << c.name;
        EXPECT_TRUE(sendText(ends[0], c.sent)) << c.name;
        std::string rest;
        EXPECT_EQ(readReply(ends[0], rest).status, 404) << c.name;
        ASSERT_EQ(back.wait_for(std::chrono::seconds(60)), std::future_status::ready) << c.name;
        const auto [left, room] = back.get();
        EXPECT_EQ(left, c.left) << c.name;
        EXPECT_LE(room, kKeptBuffer) << c.name;
        // The thread lets go of the state it serves before the state goes.
        threads->close();
        EXPECT_TRUE(waitForServiceThreads(std::chrono::seconds(60))) << c.name;
        close(ends[0]);
        close(ends[1]);
    }
}

// A request the loop gives to a connection thread, written on a fresh connection: a GET the loop
// answers first, when given, then the request, and what ends it once a thread reads it (after
// an interim 100 Continue when the request asks for one).
struct ThreadWay {
    const char* name;
    std::string before;
    std::string request;
    std::string end;
    bool interim;
};

// With no thread to be had, each way to a connection thread is answered 503 and the connection
// ends with the lingering close, so that a client still sending the body reads the reply; a GET
// the loop answered on the same connection before keeps its reply. With threads again, the same
// requests are served.
TEST(HttpServerThreaded, ARequestNoThreadCanServeIsAnswered503) {
    GapServer s(0, 0);
    ASSERT_TRUE(s.serving());
    constexpr size_t kPastLoop = (size_t {1} << 20) + 1;
    const std::string get = "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string post = "POST /fast HTTP/1.1\r\nHost: x\r\nContent-Length: "
        + std::to_string(kPastLoop) + "\r\n\r\n" + std::string(kPastLoop, 'b');
    const ThreadWay ways[] = {
        {"1 MiB + 1 POST", "", post, "", false},
        {"1 MiB + 1 POST after a GET", get, post, "", false},
        {"POST with Expect: 100-continue", "",
            "POST /fast HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
            "Expect: 100-continue\r\n\r\n",
            "hello", true},
        {"chunked PUT past the loop's share", "",
            "PUT /fast HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunksOf16K(6),
            "0\r\n\r\n", false},
    };
    for (const bool threads : {false, true}) {
        failNextServiceSpawns(threads ? 0 : 1000);
        for (const ThreadWay& w : ways) {
            const int fd = connectTo(s.port);
            ASSERT_GE(fd, 0);
            std::string rest;
            EXPECT_TRUE(sendText(fd, w.before + w.request)) << w.name;
            if (!w.before.empty()) {
                EXPECT_EQ(readReply(fd, rest).status, 200) << w.name;
            }
            if (threads) {
                if (w.interim) {
                    EXPECT_EQ(readReply(fd, rest).status, 100) << w.name;
                }
                EXPECT_TRUE(sendText(fd, w.end)) << w.name;
                const ReadReply r = readReply(fd, rest);
                EXPECT_EQ(r.status, 200) << w.name;
                EXPECT_EQ(r.body, "fast") << w.name;
            } else {
                // The client goes on sending as one with a large body does.
                const LateSend late = sendLate(fd, size_t {3} << 20, rest);
                EXPECT_EQ(late.reply.status, 503) << w.name;
                EXPECT_EQ(late.reply.body,
                    "HttpListener: cannot start a thread: Resource temporarily unavailable\n")
                    << w.name;
                EXPECT_TRUE(late.reply.closes) << w.name;
                EXPECT_TRUE(late.allTaken) << w.name;
                EXPECT_TRUE(late.endedCleanly) << w.name;
            }
            close(fd);
        }
    }
}

} // namespace
} // namespace orvek::services
