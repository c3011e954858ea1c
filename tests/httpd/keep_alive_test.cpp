// Kept connections whose last request was served by a connection thread rather than the event
// loop (a body larger than the loop reads, a 100-continue, chunks that outgrow the loop's
// share): the connection comes back to the loop, which must keep it for its idle time like any
// other, answer its next request, close it once that time is up, and shed it first when
// connections run short. Bodies the loop reads whole are their neighbours in the first table.
#include "loopback.h"
#include "serve_script.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orvek::httpd_test {
namespace {

namespace lb = orvek::services::loopback;
using namespace std::chrono_literals;

constexpr const char* kServe = R"(
: main HttpListener.new^ >zs PORT z:.address.port! READ z:.readTimeoutS!
  "GET /hello/{name}" route pip spawn: hello "/size" route pip dup spawn: size spawn: size
  "/stop" route pip spawn: stop
  z:.listen^ if "listen ended" $ nl then zdrop ;
main
)";

std::string script(int readTimeoutS) {
    std::string s = std::string(kPrelude) + kServe;
    s.replace(s.find("READ"), 4, std::to_string(readTimeoutS));
    return s;
}

// How a request's body is sent: with its length, after an interim 100 Continue, or in chunks
// whose last one comes a moment later.
enum class Framing { Length, Expect, Chunks };

struct Way {
    const char* name;
    Framing framing;
    size_t size;
};

// Past what the loop reads itself (a MiB with a length, 64 KiB in chunks): such a body is read
// by a connection thread.
constexpr size_t kLarge = size_t {2} << 20;
constexpr size_t kMedium = 150 * 1024;
constexpr size_t kSmall = 40 * 1024;

// The ways a request is handed to a connection thread.
constexpr Way kThreadWays[] = {
    {"2 MiB POST", Framing::Length, kLarge},
    {"POST with Expect: 100-continue", Framing::Expect, 5},
    {"chunked PUT of 2 MiB", Framing::Chunks, kLarge},
    {"chunked PUT of 150 KB", Framing::Chunks, kMedium},
};
// Their neighbours that the loop reads whole.
constexpr Way kLoopWays[] = {
    {"150 KB POST", Framing::Length, kMedium},
    {"chunked PUT of 40 KB", Framing::Chunks, kSmall},
};

// The chunks of a body of the size, without the last chunk that ends it.
std::string chunks(size_t size) {
    constexpr size_t kChunk = 16 * 1024;
    std::string out;
    char line[32];
    for (size_t left = size; left > 0;) {
        const size_t n = std::min(left, kChunk);
        std::snprintf(line, sizeof line, "%zx\r\n", n);
        out += line + std::string(n, 'c') + "\r\n";
        left -= n;
    }
    return out;
}

// Sends the request the way names, with the bytes of `after` right behind it, and reads its
// reply, the interim 100 first when asked for: the body the server counted, or why the exchange
// failed.
std::string sendBody(int fd, const Way& w, std::string& rest, const std::string& after = "") {
    const std::string length = "Content-Length: " + std::to_string(w.size) + "\r\n";
    const std::string body(w.size, 'b');
    bool sent = false;
    switch (w.framing) {
    case Framing::Length:
        sent = lb::sendText(
            fd, "POST /size HTTP/1.1\r\nHost: x\r\n" + length + "\r\n" + body + after);
        break;
    case Framing::Expect:
        if (!lb::sendText(
                fd, "POST /size HTTP/1.1\r\nHost: x\r\n" + length + "Expect: 100-continue\r\n\r\n"))
            return "send failed";
        if (const lb::ReadReply go = lb::readReply(fd, rest); go.status != 100)
            return "no 100 Continue but " + std::to_string(go.status);
        sent = lb::sendText(fd, body + after);
        break;
    case Framing::Chunks:
        // A body the loop has read past its share of by then goes on in a thread.
        sent = lb::sendText(fd,
            "PUT /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks(w.size));
        std::this_thread::sleep_for(100ms);
        sent = sent && lb::sendText(fd, "0\r\n\r\n" + after);
        break;
    }
    if (!sent) return "send failed";
    const lb::ReadReply r = lb::readReply(fd, rest);
    if (r.status != 200) return "status " + std::to_string(r.status);
    return r.body;
}

// The pause of a GET sent in the same write as the request before it.
constexpr std::chrono::milliseconds kPipelined {-1};

// On one connection: the request the way names, a pause, then a GET; what the GET got.
std::string bodyThenGet(int port, const Way& w, std::chrono::milliseconds pause) {
    const int fd = lb::connectTo(port);
    if (fd < 0) return "no connection";
    const std::string get = "GET /hello/after HTTP/1.1\r\nHost: x\r\n\r\n";
    std::string rest;
    std::string got = sendBody(fd, w, rest, pause == kPipelined ? get : "");
    if (got == std::to_string(w.size)) {
        if (pause != kPipelined) std::this_thread::sleep_for(pause);
        const bool sent = pause == kPipelined || lb::sendText(fd, get);
        const lb::ReadReply r = sent ? lb::readReply(fd, rest) : lb::ReadReply {};
        got = r.status == 0 ? "closed without a reply" : r.body;
    }
    close(fd);
    return got;
}

// Each way, a thread's or the loop's, followed on the same connection by a GET after a pause or
// written right behind it: the GET is answered. The connections run at once.
TEST(HttpdKeepAlive, AConnectionServedByAThreadAnswersItsNextRequest) {
    ServedScript s(script(0), freePort());
    ASSERT_TRUE(s.listening()) << s.err();
    const std::chrono::milliseconds pauses[] = {kPipelined, 0ms, 300ms, 1500ms, 3000ms};
    struct Run {
        Way way;
        std::chrono::milliseconds pause;
        std::future<std::string> got;
    };
    std::vector<Way> ways(std::begin(kThreadWays), std::end(kThreadWays));
    ways.insert(ways.end(), std::begin(kLoopWays), std::end(kLoopWays));
    std::vector<Run> runs;
    for (const Way& w : ways)
        for (auto pause : pauses)
            runs.push_back({w, pause, std::async(std::launch::async, [&s, w, pause] {
                                return bodyThenGet(s.port(), w, pause);
                            })});
    for (Run& r : runs)
        EXPECT_EQ(r.got.get(), "hello after")
            << r.way.name << ", GET after " << r.pause.count() << " ms";
    curl({urlOf(s.port(), "/stop")});
    EXPECT_EQ(s.waitExit(30000), 0) << s.err();
}

// With a read time-out of two seconds, a connection back from its thread is still open after
// one second and is closed by the server once its idle time is up, a few seconds later at the
// most.
TEST(HttpdKeepAlive, AConnectionServedByAThreadClosesAfterItsIdleTime) {
    ServedScript s(script(2), freePort());
    ASSERT_TRUE(s.listening()) << s.err();
    for (const Way& w : kThreadWays) {
        const int fd = lb::connectTo(s.port());
        ASSERT_GE(fd, 0);
        std::string rest;
        EXPECT_EQ(sendBody(fd, w, rest), std::to_string(w.size)) << w.name;
        std::this_thread::sleep_for(1s);
        EXPECT_FALSE(lb::closedAlready(fd)) << w.name;
        EXPECT_TRUE(lb::closesWithin(fd, 5s)) << w.name;
        close(fd);
    }
    curl({urlOf(s.port(), "/stop")});
    EXPECT_EQ(s.waitExit(30000), 0) << s.err();
}

// Sixty-four descriptors leave the server room for 32 connections. Kept connections whose last
// request a thread served stay open past the loop's sweeps and make room for a new one, the
// longest idle first, as those the loop served do: the server closes that one, and only that
// one, before it answers the new connection, long before its idle time (a minute) is up.
TEST(HttpdKeepAlive, ConnectionsServedByAThreadMakeRoomWhenIdle) {
    constexpr unsigned kFiles = 64;
    constexpr int kPlaces = 32;
    for (const Way& w : kThreadWays) {
        ServedScript s(script(0), freePort(), kFiles);
        ASSERT_TRUE(s.listening()) << s.err();
        std::vector<int> kept;
        for (int i = 0; i < kPlaces; i++) {
            const int fd = lb::connectTo(s.port());
            ASSERT_GE(fd, 0);
            std::string rest;
            EXPECT_EQ(sendBody(fd, w, rest), std::to_string(w.size)) << w.name;
            kept.push_back(fd);
        }
        std::this_thread::sleep_for(600ms);
        int open = 0;
        for (int fd : kept)
            open += lb::closedAlready(fd) ? 0 : 1;
        EXPECT_EQ(open, kPlaces) << w.name;
        EXPECT_EQ(curl({urlOf(s.port(), "/hello/fresh")}).body, "hello fresh") << w.name;
        EXPECT_TRUE(lb::closesWithin(kept.front(), 5s)) << w.name;
        int closed = 0;
        for (int fd : kept)
            closed += lb::closedAlready(fd) ? 1 : 0;
        EXPECT_EQ(closed, 1) << w.name;
        for (int fd : kept)
            close(fd);
        curl({urlOf(s.port(), "/stop")});
        EXPECT_EQ(s.waitExit(30000), 0) << s.err();
    }
}

} // namespace
} // namespace orvek::httpd_test
