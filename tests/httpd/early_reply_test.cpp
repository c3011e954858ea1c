// Replies the server writes before it has read the request's body (a body too large, one that
// cannot be read, one that stops coming, memory that runs out while a connection thread reads
// it) reach a client that is still sending that body when they come, and for longer than the
// server would wait a fixed time: the server shuts its side and reads what still comes until
// the client is done, instead of resetting the connection under it.
#include "loopback.h"
#include "serve_script.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <string>
#include <unistd.h>

namespace orvek::httpd_test {
namespace {

namespace lb = orvek::services::loopback;

constexpr const char* kTimedServe = R"(
: main HttpListener.new^ >zs PORT z:.address.port! 1 z:.readTimeoutS!
  "POST /size" route pip spawn: size "/stop" route pip spawn: stop
  z:.listen^ if "listen ended" $ nl then zdrop ;
main
)";

// Waits until the server has written something on the connection.
bool replyCame(int fd) {
    pollfd p {fd, POLLIN, 0};
    return poll(&p, 1, 60000) == 1;
}

// More than the bytes the client sends after its request: the reply never waits for them.
constexpr size_t kLate = size_t {3} << 20;

TEST(HttpdEarlyReply, ReachesAClientStillSending) {
    // Every allocation on a connection thread is refused: a body past what the loop reads gets
    // the fixed reply.
    ServedScript s(std::string(kPrelude) + kTimedServe, freePort(), 0, "1:http conn");
    ASSERT_TRUE(s.listening()) << s.err();
    const std::string post = "POST /size HTTP/1.1\r\nHost: x\r\n";
    struct Case {
        const char* what;
        std::string request;
        // The reply comes only once the body has stopped coming for the read time-out.
        bool stalls;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"413 before the body", post + "Content-Length: 20000000\r\n\r\n", false, 413,
            "HttpListener: request body too large\n"},
        {"400 for a malformed chunk", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false, 400,
            "HttpInReq: read body: malformed chunk size\n"},
        {"400 when the body stops coming", post + "Content-Length: 1000000\r\n\r\nab", true, 400,
            "HttpInReq: read body: timed out\n"},
        {"503 when a connection thread runs out of memory",
            post + "Content-Length: 1048577\r\n\r\n", false, 503, "HttpListener: out of memory\n"},
    };
    for (const Case& c : cases) {
        const int fd = lb::connectTo(s.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(lb::sendText(fd, c.request)) << c.what;
        if (c.stalls) {
            EXPECT_TRUE(replyCame(fd)) << c.what;
        }
        std::string rest;
        const lb::LateSend r = lb::sendLate(fd, kLate, rest);
        EXPECT_EQ(r.reply.status, c.status) << c.what;
        EXPECT_EQ(r.reply.body, c.body) << c.what;
        EXPECT_TRUE(r.reply.closes) << c.what;
        EXPECT_TRUE(r.allTaken) << c.what;
        EXPECT_TRUE(r.endedCleanly) << c.what;
        close(fd);
    }
    const int fd = lb::connectTo(s.port());
    std::string rest;
    ASSERT_TRUE(lb::sendText(fd, "GET /stop HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(lb::readReply(fd, rest).body, "bye");
    close(fd);
    EXPECT_EQ(s.waitExit(30000), 0) << s.err();
}

} // namespace
} // namespace orvek::httpd_test
