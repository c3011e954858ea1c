// The threads of a server whose every request goes to a connection thread (bodies one byte past
// what the event loop reads itself, or asked for with Expect: 100-continue), on kept connections
// that send their next request as soon as the last is answered: a connection has one thread at a
// time, so the threads the program runs stay within the connections and a few, and none is left
// once the clients are gone. Run again under ThreadSanitizer.
#include "loopback.h"
#include "serve_script.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvek::httpd_test {
namespace {

namespace lb = orvek::services::loopback;
using namespace std::chrono_literals;

constexpr const char* kSizeRoutes = R"(
: main HttpListener.new^ >zs PORT z:.address.port!
  "POST /size" route pip dup dup dup spawn: size spawn: size spawn: size spawn: size
  "/stop" route pip spawn: stop
  z:.listen^ if "listen ended" $ nl then zdrop ;
main
)";

// One past the body the event loop reads itself.
constexpr size_t kOnePastLoop = (size_t {1} << 20) + 1;

// The roads to a connection thread: a body one byte past what the loop reads itself, and a
// small one asked for with Expect: 100-continue, which is quick to serve.
enum class Road { PastLoop, Expect };

// On one kept connection, the requests one after another: how many were answered with the body's
// length.
int postAll(int port, Road road, int requests) {
    const int fd = lb::connectTo(port);
    if (fd < 0) return 0;
    const size_t size = road == Road::PastLoop ? kOnePastLoop : 5;
    const std::string head
        = "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) + "\r\n"
        + (road == Road::Expect ? "Expect: 100-continue\r\n" : "") + "\r\n";
    const std::string body(size, 'b');
    std::string rest;
    int answered = 0;
    for (int i = 0; i < requests; i++) {
        if (road == Road::PastLoop && !lb::sendText(fd, head + body)) break;
        if (road == Road::Expect
            && !(lb::sendText(fd, head) && lb::readReply(fd, rest).status == 100
                && lb::sendText(fd, body)))
            break;
        const lb::ReadReply r = lb::readReply(fd, rest);
        if (r.status != 200 || r.body != std::to_string(size)) break;
        answered++;
    }
    close(fd);
    return answered;
}

// Each road on its own connections, the quick one with many more requests: the threads at once
// stay within the connections and a few, and all end once the clients have gone.
TEST(HttpdConnectionThreadsThreaded, AConnectionHasOneThreadAtATime) {
    struct Load {
        const char* name;
        Road road;
        int connections;
        int requests;
    };
    const Load loads[] = {
        {"1 MiB + 1 POSTs", Road::PastLoop, 16, 8},
        {"POSTs with Expect: 100-continue", Road::Expect, 64, 100},
    };
    // Room for a thread that gave its connection back after a pause in its requests and has not
    // yet left, beside the one that serves the connection's next request.
    constexpr int kFew = 4;
    ServedScript s(std::string(kPrelude) + kSizeRoutes, freePort());
    ASSERT_TRUE(s.listening()) << s.err();
    for (const Load& l : loads) {
        std::atomic<bool> loaded {false};
        std::atomic<int> peak {0};
        std::thread sampler([&] {
            while (!loaded.load()) {
                peak = std::max(peak.load(), s.connectionThreads());
                std::this_thread::sleep_for(1ms);
            }
        });
        std::vector<std::future<int>> clients;
        for (int i = 0; i < l.connections; i++)
            clients.push_back(std::async(
                std::launch::async, [&s, &l] { return postAll(s.port(), l.road, l.requests); }));
        for (auto& c : clients)
            EXPECT_EQ(c.get(), l.requests) << l.name;
        loaded = true;
        sampler.join();
        EXPECT_GT(peak.load(), 0) << l.name;
        EXPECT_LE(peak.load(), l.connections + kFew) << l.name;
        for (int i = 0; i < 1200 && s.connectionThreads() > 0; i++)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(s.connectionThreads(), 0) << l.name;
    }
    curl({urlOf(s.port(), "/stop")});
    EXPECT_EQ(s.waitExit(30000), 0) << s.err();
}

} // namespace
} // namespace orvek::httpd_test
