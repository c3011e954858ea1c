// Clients that would keep others out: a head sent a byte at a time, a body that stops coming,
// and connections filling every place the server has, idle kept ones or busy ones.
#include "loopback.h"
#include "serve_script.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace orvek::httpd_test {
namespace {

namespace lb = orvek::services::loopback;
using namespace std::chrono_literals;

constexpr const char* kSlow = R"(
: main HttpListener.new^ >zs PORT z:.address.port! 1 z:.readTimeoutS!
  "GET /hello/{name}" route pip spawn: hello "POST /size" route pip spawn: size
  "/stop" route pip spawn: stop
  z:.listen^ if "listen ended" $ nl then zdrop ;
main
)";

// With a read time-out of one second: a head that keeps coming a byte at a time is cut at its
// deadline all the same, a body that stops coming is answered 400, and one that keeps coming,
// however slowly, is read to its end.
TEST(HttpdLockout, AHeadHasADeadlineAndABodyMustProgress) {
    ServedScript s(std::string(kPrelude) + kSlow, freePort());
    ASSERT_TRUE(s.listening()) << s.err();

    const std::string head
        = "GET /hello/slow HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(30, 'a');
    const int trickled = lb::connectTo(s.port());
    size_t sent = 0;
    while (sent < head.size() && lb::sendText(trickled, head.substr(sent, 1))) {
        sent++;
        std::this_thread::sleep_for(200ms);
        if (lb::closedAlready(trickled)) break;
    }
    EXPECT_LT(sent, head.size()) << "the head was still read after " << sent << " bytes";
    close(trickled);

    const int stalled = lb::connectTo(s.port());
    ASSERT_TRUE(
        lb::sendText(stalled, "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab"));
    std::string rest;
    const lb::ReadReply cut = lb::readReply(stalled, rest);
    EXPECT_EQ(cut.status, 400);
    EXPECT_EQ(cut.body, "HttpInReq: read body: timed out\n");
    EXPECT_TRUE(lb::closedByPeer(stalled));
    close(stalled);

    const int slow = lb::connectTo(s.port());
    ASSERT_TRUE(lb::sendText(slow, "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\n"));
    for (int i = 0; i < 4; i++) {
        std::this_thread::sleep_for(400ms);
        ASSERT_TRUE(lb::sendText(slow, "b"));
    }
    rest.clear();
    const lb::ReadReply whole = lb::readReply(slow, rest);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "4");
    close(slow);

    curl({urlOf(s.port(), "/stop")});
    EXPECT_EQ(s.waitExit(30000), 0) << s.err();
}

constexpr const char* kPlain = R"(
: main HttpListener.new^ >zs PORT z:.address.port!
  "GET /hello/{name}" route pip spawn: hello "/stop" route pip spawn: stop
  z:.listen^ if "listen ended" $ nl then zdrop ;
main
)";

// Sixty-four descriptors leave the server room for 32 connections. Kept connections make room
// for a new one, the longest idle first; with every place taken by a request under way, a new
// connection is told 503 and closed, lingering as any connection answered early does; and once
// those end, new clients are served again.
TEST(HttpdLockout, IdleConnectionsMakeRoomAndBusyOnesGetA503) {
    constexpr unsigned kFiles = 64;
    constexpr int kPlaces = 32;
    ServedScript s(std::string(kPrelude) + kPlain, freePort(), kFiles);
    ASSERT_TRUE(s.listening()) << s.err();
    std::vector<int> kept;
    for (int i = 0; i < kPlaces; i++) {
        const int fd = lb::connectTo(s.port());
        ASSERT_TRUE(lb::sendText(fd, "GET /hello/kept HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::string rest;
        ASSERT_EQ(lb::readReply(fd, rest).body, "hello kept");
        kept.push_back(fd);
    }
    EXPECT_EQ(curl({urlOf(s.port(), "/hello/fresh")}).body, "hello fresh");
    EXPECT_TRUE(lb::closedByPeer(kept.front()));
    for (int fd : kept)
        close(fd);

    std::vector<int> busy;
    for (int i = 0; i < kPlaces; i++) {
        const int fd = lb::connectTo(s.port());
        ASSERT_TRUE(lb::sendText(fd, "GET /hello/busy HTTP/1.1\r\n"));
        busy.push_back(fd);
    }
    const RawReply refused = rawExchange(s.port(), "GET /hello/late HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(refused.bytes.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused.bytes;
    EXPECT_NE(refused.bytes.find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(refused.bytes.ends_with("HttpListener: too many open connections\n"));
    // A refused client still sending its body when the refusal comes reads it all the same.
    const int late = lb::connectTo(s.port());
    ASSERT_TRUE(lb::sendText(
        late, "POST /hello/late HTTP/1.1\r\nHost: x\r\nContent-Length: 9000000\r\n\r\n"));
    std::string lateRest;
    const lb::LateSend sent = lb::sendLate(late, size_t {3} << 20, lateRest);
    EXPECT_EQ(sent.reply.status, 503);
    EXPECT_TRUE(sent.reply.closes);
    EXPECT_TRUE(sent.allTaken);
    EXPECT_TRUE(sent.endedCleanly);
    close(late);
    for (int fd : busy)
        close(fd);

    // The server sees the busy connections end as its loop comes to them.
    CurlResult again;
    for (int i = 0; i < 100 && again.status != 200; i++) {
        if (i > 0) std::this_thread::sleep_for(50ms);
        again = curl({urlOf(s.port(), "/hello/again")});
    }
    EXPECT_EQ(again.body, "hello again");
    curl({urlOf(s.port(), "/stop")});
    EXPECT_EQ(s.waitExit(30000), 0) << s.err();
}

} // namespace
} // namespace orvek::httpd_test
