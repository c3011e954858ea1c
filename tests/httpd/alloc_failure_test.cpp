// The listener with every nth allocation refused on its threads (the event loop, the connection
// threads, and in two rows the handlers' pips), under kept connections that mix the roads a
// request takes: every request gets a reply, a stop from a route still ends the program, and so
// does a terminate signal sent as a stop begins. And handlers that let their job go unanswered:
// a pip that drops it, or ends holding it, as one that dies does. Run again under
// ThreadSanitizer, which reports a race of the program's threads by its exit status.
#include "loopback.h"
#include "serve_script.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvek::httpd_test {
namespace {

namespace lb = orvek::services::loopback;

constexpr const char* kRoutes = R"(
: main HttpListener.new^ >zs PORT z:.address.port!
  "GET /hello/{name}" route pip dup dup dup spawn: hello spawn: hello spawn: hello spawn: hello
  "POST /size" route pip dup dup dup spawn: size spawn: size spawn: size spawn: size
  "/stop" route pip spawn: stop
  z:.listen^ if "listen ended" $ nl else "listen failed: " $ $ nl then zdrop ;
main
)";

// A request and the body a 200 carries.
struct Request {
    std::string bytes;
    std::string answer;
};

std::string post(const std::string& body) {
    return "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size())
        + "\r\n\r\n" + body;
}

// Chunks of 16 KiB, past the share of chunks the loop reads itself.
std::string chunkedPost(int chunks) {
    std::string out = "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < chunks; i++)
        out += "4000\r\n" + std::string(16384, 'c') + "\r\n";
    return out + "0\r\n\r\n";
}

// The roads: the loop answers a GET through a handler and reads a body up to a MiB itself; a
// connection thread reads a longer one, and chunks past 64 KiB.
std::vector<Request> roads() {
    constexpr size_t kLoopBody = 150 * 1024;
    constexpr size_t kThreadBody = (size_t {1} << 20) + 1;
    return {
        {"GET /hello/road HTTP/1.1\r\nHost: x\r\n\r\n", "hello road"},
        {post(std::string(kLoopBody, 'b')), std::to_string(kLoopBody)},
        {post(std::string(kThreadBody, 'b')), std::to_string(kThreadBody)},
        {chunkedPost(6), std::to_string(6 * 16384)},
    };
}

// On a kept connection, the roads in turn, a new connection after a reply that closes one: what
// the first request met instead of a reply, or nothing. That fault ends the client: a server
// that left one request unanswered would only make the next wait for its time-out too.
std::string postRoads(int port, int first, int requests) {
    const std::vector<Request> all = roads();
    int fd = -1;
    std::string rest;
    std::string fault;
    for (int i = 0; i < requests && fault.empty(); i++) {
        const Request& r = all[static_cast<size_t>(first + i) % all.size()];
        if (fd < 0) {
            fd = lb::connectTo(port);
            rest.clear();
        }
        // A connection the server has no memory to keep a record of is answered and closed at
        // once, so the rest of a body may not go out; the reply is read all the same.
        if (fd >= 0) lb::sendText(fd, r.bytes);
        const lb::ReadReply reply = fd >= 0 ? lb::readReply(fd, rest) : lb::ReadReply {};
        const bool fine = reply.status == 500 || reply.status == 503
            || (reply.status == 200 && reply.body == r.answer);
        if (!fine)
            fault = r.bytes.substr(0, r.bytes.find('\r')) + ": status "
                + std::to_string(reply.status) + " " + reply.body;
        if (fd >= 0 && (!fine || reply.closes)) {
            close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) close(fd);
    return fault;
}

// Clients at once, each with the roads from a different one: the faults they met.
std::vector<std::string> postFromClients(int port, int clients, int requests) {
    std::vector<std::future<std::string>> each;
    for (int i = 0; i < clients; i++)
        each.push_back(std::async(std::launch::async, postRoads, port, i, requests));
    std::vector<std::string> faults;
    for (auto& f : each)
        if (std::string fault = f.get(); !fault.empty()) faults.push_back(fault);
    return faults;
}

// Asks for the stop until the stop's handler answers: the request itself may be refused for
// want of memory, but it is answered.
bool stopFromRoute(int port) {
    for (int i = 0; i < 100; i++) {
        const int fd = lb::connectTo(port);
        if (fd < 0) return false;
        std::string rest;
        lb::ReadReply r;
        if (lb::sendText(fd, "GET /stop HTTP/1.1\r\nHost: x\r\n\r\n")) r = lb::readReply(fd, rest);
        close(fd);
        if (r.body == "bye") return true;
        if (r.status != 500 && r.status != 503) return false;
    }
    return false;
}

// Stop: from the route. Terminate: a signal as a stop begins. HandlerFault: refusals reach the
// handlers' pips too, whose "out of memory" is a fault like any other of a pip: it ends the
// program unless a stop came first.
enum class Ending { Stop, Terminate, HandlerFault };

struct Refusals {
    const char* name;
    // ORVEK_FAIL_ALLOC: every nth allocation on the threads named so.
    const char* spec;
    Ending ending;
};

void PrintTo(const Refusals& r, std::ostream* os) {
    *os << r.spec;
}

class HttpdAllocFailureThreaded : public ::testing::TestWithParam<Refusals> { };

// Each refusal costs at most the request it hit, which is answered; nothing of the server's
// threads dies of it, and the program ends within 15 s of the stop, or 5 s of a terminate signal
// that comes as a stop begins.
TEST_P(HttpdAllocFailureThreaded, AnswersEveryRequestAndEnds) {
    const Refusals& c = GetParam();
    ServedScript s(std::string(kPrelude) + kRoutes, freePort(), 0, c.spec);
    ASSERT_TRUE(s.listening()) << s.err();
    const std::vector<std::string> faults = postFromClients(s.port(), 8, 16);
    int status = -1;
    if (c.ending == Ending::HandlerFault) {
        (void)stopFromRoute(s.port());
        status = s.waitExit(15000);
    } else if (c.ending == Ending::Stop) {
        if (stopFromRoute(s.port())) status = s.waitExit(15000);
    } else {
        // A stop asked for just before the signal may be under way when the signal comes.
        const int stop = lb::connectTo(s.port());
        EXPECT_TRUE(lb::sendText(stop, "GET /stop HTTP/1.1\r\nHost: x\r\n\r\n"));
        kill(s.pid(), SIGTERM);
        status = s.waitExit(5000);
        close(stop);
    }
    const std::string err = s.err();
    if (c.ending == Ending::HandlerFault && status == 1) {
        // The program ended of a handler's fault: what was in flight then found its connection
        // closed, never a wait.
        EXPECT_NE(err.find("out of memory"), std::string::npos) << err;
        for (const std::string& f : faults)
            EXPECT_NE(f.find(": status 0 "), std::string::npos) << f;
    } else {
        EXPECT_EQ(faults, std::vector<std::string> {}) << s.out() << err;
        EXPECT_EQ(status, 0) << err;
    }
    EXPECT_EQ(err.find("service thread http"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Refusals, HttpdAllocFailureThreaded,
    ::testing::Values(Refusals {"EveryHundredthOnTheServer", "100:http", Ending::Stop},
        Refusals {"EveryThousandthOnTheServer", "1000:http", Ending::Stop},
        Refusals {"EveryHundredthThenTerminate", "100:http", Ending::Terminate},
        Refusals {"EveryThousandthThenTerminate", "1000:http", Ending::Terminate},
        Refusals {"EveryHundredthOnTheHandlers", "100:http,hello,size", Ending::HandlerFault},
        Refusals {"EveryThousandthOnTheHandlers", "1000:http,hello,size", Ending::HandlerFault}),
    [](const ::testing::TestParamInfo<Refusals>& row) { return std::string(row.param.name); });

// Handlers that let the job they take go unanswered: one drops it, one ends holding it (its
// stacks let go when the pip ends, as those of a pip that dies do).
constexpr const char* kLosing = R"(
: dropOne >xs x:.jobs pipe> drop xdrop ;
: keepOne >xs x:.jobs pipe> >ys xdrop ;
: main HttpListener.new^ >zs PORT z:.address.port!
  "/lose" route pip dup spawn: dropOne spawn: dropOne "/once" route pip spawn: keepOne
  "/stop" route pip spawn: stop
  z:.listen^ if "listen ended" $ nl then zdrop ;
main
)";

// Whether on the event loop's road or a connection thread's, the client is answered 500 at
// once rather than left waiting for its time-out, and the stop does not wait for it.
TEST(HttpdLostJobThreaded, IsAnswered500) {
    ServedScript s(std::string(kPrelude) + kLosing, freePort());
    ASSERT_TRUE(s.listening()) << s.err();
    const std::string threadBody((size_t {1} << 20) + 1, 'b');
    const std::string threadRoad
        = "Content-Length: " + std::to_string(threadBody.size()) + "\r\n\r\n" + threadBody;
    struct Case {
        const char* what;
        std::string request;
    };
    const Case cases[] = {
        {"dropped, on the loop", "GET /lose HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"dropped, on a thread", "POST /lose HTTP/1.1\r\nHost: x\r\n" + threadRoad},
        {"held by a pip that ends", "GET /once HTTP/1.1\r\nHost: x\r\n\r\n"},
    };
    for (const Case& c : cases) {
        const int fd = lb::connectTo(s.port());
        ASSERT_GE(fd, 0);
        std::string rest;
        ASSERT_TRUE(lb::sendText(fd, c.request)) << c.what;
        const lb::ReadReply r = lb::readReply(fd, rest);
        EXPECT_EQ(r.status, 500) << c.what;
        EXPECT_EQ(r.body, "HttpListener: reply pipe closed\n") << c.what;
        close(fd);
    }
    ASSERT_TRUE(stopFromRoute(s.port()));
    EXPECT_EQ(s.waitExit(15000), 0) << s.err();
    EXPECT_EQ(s.out(), "listen ended\n");
}

} // namespace
} // namespace orvek::httpd_test
