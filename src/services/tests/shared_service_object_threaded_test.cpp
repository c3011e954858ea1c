// The web types shared by two pips that change them at once: an address, a request (its fields,
// its body, its path segments, and sends of it to a local server while it changes), a route and
// the reply a served request fills. Such a program is wrong, but it ends with the changes made
// in some order or with a fault naming the type, never with a corrupted heap or a data race; the
// sanitizer builds watch the memory and the races.
#include "kernel/thread_sharing.h"
#include "loopback.h"
#include "services/http_out_res.h"
#include "services/serve_road.h"
#include "session/tests/pip_session_fixture.h"

#include <atomic>
#include <poll.h>
#include <string>
#include <thread>

namespace orvek::services {
namespace {

// A server on 127.0.0.1 that answers every request with an empty 200 and closes the
// connection, one connection at a time, until it is destroyed.
class AnsweringServer {
public:
    AnsweringServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback::addressOf(0);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 64) != 0
            || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~AnsweringServer() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    AnsweringServer(const AnsweringServer&) = delete;
    AnsweringServer& operator=(const AnsweringServer&) = delete;

    int port() const { return port_; }

private:
    void serve() {
        while (!stop_.load()) {
            pollfd p {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            timeval limit {10, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            if (readRequest(c))
                loopback::sendText(
                    c, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            close(c);
        }
    }
    // The head, then a body by its length or to the last chunk.
    static bool readRequest(int c) {
        std::string in;
        char buf[4096];
        const auto done = [&in] {
            const size_t end = in.find("\r\n\r\n");
            if (end == std::string::npos) return false;
            if (in.find("chunked") < end) return in.find("\r\n0\r\n\r\n", end) != std::string::npos;
            const size_t at = in.find("Content-Length: ");
            const size_t length
                = at < end ? std::strtoul(in.c_str() + at + 16, nullptr, 10) : size_t {0};
            return in.size() >= end + 4 + length;
        };
        while (!done()) {
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) return false;
            in.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

struct SharedWebCase {
    const char* name;
    // As in testing::twoPipsChanging; "{P}" in make stands for the local server's port.
    const char* make;
    const char* change;
    const char* count;
    // The count once both pips are done.
    std::string want;
    // The fault a run may end with instead, when two pips meet in one step; empty where the
    // object takes its guard and every change is made.
    const char* fault = "";
    // Fewer where each change is a send.
    int changes = 20000;
};

std::ostream& operator<<(std::ostream& os, const SharedWebCase& c) {
    return os << c.name;
}

class SharedServiceObjectThreaded
    : public testing::PipSession<::testing::TestWithParam<SharedWebCase>> { };

std::string withPort(std::string text, int port) {
    for (size_t at = text.find("{P}"); at != std::string::npos; at = text.find("{P}"))
        text.replace(at, 3, std::to_string(port));
    return text;
}

TEST_P(SharedServiceObjectThreaded, TwoPipsChangingOneMakeEveryChangeOrFault) {
    const SharedWebCase& c = GetParam();
    AnsweringServer server;
    ASSERT_NE(server.port(), 0);
    const std::string source
        = testing::twoPipsChanging(c.changes, withPort(c.make, server.port()), c.change, c.count);
    const std::string out = run(source);
    if (*c.fault != '\0' && out.find(c.fault) != std::string::npos) return;
    EXPECT_EQ(out, c.want) << source;
}

// A request to the local server, and a counter of the sends answered in the parameters.
#define ORVEK_LOCAL_REQUEST                                                                        \
    "AtomicInt.new^ x:.ok! HttpReq.new^ >zs \"http\" z:.hostAddress.scheme! "                      \
    "\"127.0.0.1\" z:.hostAddress.host! {P} z:.hostAddress.port! zs>"
// One send of the shared request, counted when answered.
#define ORVEK_SEND_COUNTED                                                                         \
    "HttpDialer.new^ >zs y:peek z:.send^ zdrop if drop x:.ok.inc^ drop else drop then"

constexpr int kSends = 150;
const std::string kBothSends = std::to_string(2 * kSends);

INSTANTIATE_TEST_SUITE_P(Kinds, SharedServiceObjectThreaded,
    ::testing::Values(SharedWebCase {"HttpAddress", "HttpAddress.new^",
                          "dup >>String? drop y:.host! y:.host drop dup >>String? drop y:.scheme! "
                          "y:.scheme drop dup y:.port! y:.port drop",
                          ".host", "19999"},
        SharedWebCase {"HttpReqFields", "HttpReq.new^",
            "dup >>String? drop y:.path! y:.path drop dup >>String? drop y:.method! y:.method "
            "drop dup y:.timeoutS! y:.timeoutS drop dup >>String? drop y:.hostAddress.host! "
            "y:.hostAddress.host drop",
            ".method", "19999"},
        SharedWebCase {"HttpReqBody", "HttpReq.new^",
            "dup >>String? drop y:.setBodyFromString^ y:.clearBody^ ByteList.new^ "
            "y:.setBodyFromBytes^",
            " drop 0", "0"},
        // Each change joins one segment and empties the path, so it ends empty.
        SharedWebCase {"HttpReqPathSegments", "HttpReq.new^",
            "List.new^ >zs \"a\" z:.append^ dup z:.append^ zs> y:.appendPathFromList^ y:.path "
            "drop \"\" y:.path!",
            ".path", ""},
        SharedWebCase {"HttpRoute",
            "HttpListener.new^ >ys \"/p\" \"n\" 0 1 pipe::new y:.handle^ y:.routes ydrop >ys 0 "
            "y:@() ydrop",
            "dup >>String? drop y:.name! y:.name drop dup y:.spawnXt! y:.spawnXt drop", ".name",
            "19999"},
        // Sends read the request while the other pip changes its path, method and time-out.
        SharedWebCase {"HttpReqSentWhileChanged", ORVEK_LOCAL_REQUEST,
            "dup >>String? drop y:.path! \"PUT\" y:.method! dup 30 + y:.timeoutS! "
            "\"GET\" y:.method! " ORVEK_SEND_COUNTED,
            " drop x:.ok.value", kBothSends, "", kSends},
        // A body is one source that each send reads on from where the last left it: two sends
        // of it at once fault, or the sends take turns.
        SharedWebCase {"HttpReqBodySentByTwoPips",
            ORVEK_LOCAL_REQUEST " >zs \"body\" z:.setBodyFromString^ zs>", ORVEK_SEND_COUNTED,
            " drop x:.ok.value", kBothSends, "HttpReq: one body sent by two sends at once",
            kSends}),
    [](const ::testing::TestParamInfo<SharedWebCase>& c) { return std::string(c.param.name); });

#undef ORVEK_SEND_COUNTED
#undef ORVEK_LOCAL_REQUEST

// The reply of a served request is filled by language code and read by the connection thread
// once answered; a program that goes on filling it from another pip meanwhile must not free the
// body under the thread that writes it out.
TEST(SharedReplyThreaded, FillingAReplyWhileItIsWrittenOut) {
    noteThreadStarting();
    const Ref<HttpOutRes> res = makeRef<HttpOutRes>();
    constexpr int kRounds = 20000;
    std::thread filler([&] {
        for (int i = 0; i < kRounds; i++) {
            res->setStatus(200 + i % 2);
            res->setBody(std::string(40 + i % 64, 'x'));
        }
    });
    int whole = 0;
    for (int i = 0; i < kRounds; i++) {
        const Reply r = flushHttpOutRes(*res, false);
        whole += r.body.empty()
            || (r.body.size() >= 40 && r.body.find_first_not_of('x') == std::string::npos);
    }
    filler.join();
    EXPECT_EQ(whole, kRounds);
}

} // namespace
} // namespace orvek::services
