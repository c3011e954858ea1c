// What the client makes of what servers answer (statuses, gzip, redirects, credentials that
// must stay with their host) and the sends that fail: bad addresses, closed ports, slow and
// untrusted servers; then the send's time limit, proxies and the reuse of connections.
#include "recorder_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace orvek::httptest {
namespace {

// `req` leaves a tagged request for the plain port on X; `go` sends X's top and leaves the
// response and true, or the failure text and false.
constexpr const char* kPrelude
    = ": req HttpReq.new^ >xs \"http\" x:.hostAddress.scheme! \"127.0.0.1\" x:.hostAddress.host! "
      "{P} x:.hostAddress.port! \"{TAG}\" \"X-Rec\" x:.headers.add^ ;\n"
      ": go HttpDialer.new^ >ys x:peek y:.send^ ;\n";

// The prelude goes first because the body calls its words `req` and `go`. fillScript then puts in
// the ports and the tag but knows nothing of {CLOSED}, which stays in the text for the caller to
// replace.
std::string withPrelude(const std::string& body, const std::string& tag) {
    return fillScript(kPrelude + body + "\n", tag);
}

// Whether the text is the pattern, where each "*" in the pattern stands for any run of bytes.
bool matches(std::string_view pattern, std::string_view text) {
    const size_t star = pattern.find('*');
    // With no star left the rest must be equal in full, so a pattern is anchored at both ends:
    // "true ok" does not match "true ok ".
    if (star == std::string_view::npos) return pattern == text;
    // A text shorter than the part before the star fails here too, since substr stops at its end.
    // Past this line `star` is therefore within the text.
    if (text.substr(0, star) != pattern.substr(0, star)) return false;
    // Tries each length for the star's run, the empty one first. For "false *connect*" the rest
    // "connect*" is tried at each position after "false ". The bound includes text.size() so that
    // a star ending the pattern, whose rest is empty, can match by swallowing everything.
    for (size_t at = star; at <= text.size(); at++)
        if (matches(pattern.substr(star + 1), text.substr(at))) return true;
    return false;
}

struct ReplyCase {
    // Also becomes the test's name, so two cases must still differ once their spaces and
    // punctuation have turned into underscores.
    const char* name;
    // Runs after the prelude and may hold {CLOSED} besides the placeholders of fillScript.
    const char* script;
    // The whole output must match this (see matches).
    const char* expect;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

// A port on 127.0.0.1 that refuses connections: bound, so nothing else takes it while the test
// runs, but not listening.
class ClosedPort {
public:
    // The address is zeroed, so bind is asked for port 0 and the kernel picks a free one, which
    // getsockname writes back into the same struct. If a step fails, port_ stays 0, and the test
    // checks for that.
    ClosedPort() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        auto* sa = reinterpret_cast<sockaddr*>(&a);
        if (fd_ >= 0 && bind(fd_, sa, len) == 0 && getsockname(fd_, sa, &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    // Closing the socket gives the port up, so the object has to outlive the script that dials it.
    ~ClosedPort() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor a second time.
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Most rows print the flag `go` leaves, a space, then details of the response or the failure text.
// In the first row that is "true", the status 404 and the body "status 404". The rows with ten and
// eleven redirects hold the limit from both sides. In the row naming its own encoding, the 31
// bytes read equal the Content-Length still present, which shows the body was not decoded.
const ReplyCase kReplyCases[] = {
    {"an error status is a response",
        "req \"status/404\" x:.path! go $ \" \" $ dup .status $ \" \" $ .getBodyAsString^ $",
        "true 404 status 404"},
    {"gzip is decoded and its headers dropped",
        "req \"gzip\" x:.path! go $ \" \" $ .getBodyAsString^ $ \" \" $ .headers >zs "
        "\"Content-Encoding\" z:?{} $ \" \" $ \"Content-Length\" z:?{} $",
        "true hello, gzip false false"},
    {"gzip is left alone when the program names an encoding",
        "req \"gzip\" x:.path! \"gzip\" \"Accept-Encoding\" x:.headers.add^ go $ \" \" $ "
        ".getBodyAsBytes^ .len $ drop \" \" $ .headers >zs "
        "\"Content-Encoding\" z:@{} $ \" \" $ \"Content-Length\" z:@{} $",
        "true 31 gzip 31"},
    {"each text reader starts at the body's beginning",
        "req \"status/200\" x:.path! go drop >zs z:.getBodyAsTextRead^ >ys y:.readLine^ drop $ "
        "\" \" $ z:.getBodyAsTextRead^ >ys y:.readLine^ drop $",
        "status 200 status 200"},
    {"ten redirects are followed",
        "req \"redirect/10\" x:.path! go $ \" \" $ dup .status $ \" \" $ .getBodyAsString^ $",
        "true 200 landed"},
    {"an eleventh is refused", "req \"redirect/11\" x:.path! go $ \" \" $ $", "false *redirect*"},
    {"a body over 256 MiB", "req \"huge\" x:.path! go $ \" \" $ $",
        "false failed to read response body: the body exceeds 256 MiB"},
    {"an empty host", "req \"\" x:.hostAddress.host! go $ \" \" $ $",
        "false hostAddress.host is required"},
    {"a negative port", "req -1 x:.hostAddress.port! go $ \" \" $ $",
        "false invalid hostAddress: *"},
    {"a closed port", "req {CLOSED} x:.hostAddress.port! go $ \" \" $ $", "false *connect*"},
    {"an untrusted server",
        "req \"https\" x:.hostAddress.scheme! {T} x:.hostAddress.port! go $ \" \" $ $",
        "false *certificate*"},
    {"a method that is no token", "req \"GE T\" x:.method! go $ \" \" $ $",
        "false failed to create request: invalid method \"GE T\""},
    {"a header value holding a line break",
        "req \"a\\r\\nX-Evil: 1\" \"X-Note\" x:.headers.add^ go $ \" \" $ $",
        "false failed to create request: invalid header field value for \"X-Note\""},
};

class ReplyTest : public ::testing::TestWithParam<ReplyCase> { };

TEST_P(ReplyTest, Answers) {
    const ReplyCase& c = GetParam();
    // Made for every case, though few use it, and kept until the end of the test so that the port
    // stays taken while the script runs.
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    std::string script = withPrelude(c.script, uniqueTag("reply"));
    // Only the first {CLOSED} is replaced; 8 is the length of that placeholder.
    if (size_t at = script.find("{CLOSED}"); at != std::string::npos)
        script.replace(at, 8, std::to_string(closed.port()));
    ApiSession s = openSession();
    const std::string out = runOrvek(s, script);
    EXPECT_TRUE(matches(c.expect, out)) << "got: " << out;
}

INSTANTIATE_TEST_SUITE_P(Client, ReplyTest, ::testing::ValuesIn(kReplyCases),
    [](const ::testing::TestParamInfo<ReplyCase>& i) {
        // GoogleTest accepts only letters, digits and underscores in a parameter's name: "an empty
        // host" becomes "an_empty_host".
        std::string n;
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        for (const char* p = i.param.name; *p; p++)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

TEST(Client, CredentialsStayWithTheirHostAcrossARedirect) {
    const std::string tag = uniqueTag("cross");
    ApiSession s = openSession();
    EXPECT_EQ(runOrvek(s,
                  withPrelude("req \"cross\" x:.path! \"Bearer secret\" \"Authorization\" "
                              "x:.headers.add^ \"a=1\" \"Cookie\" x:.headers.add^ go $ \" \" $ "
                              ".getBodyAsString^ $",
                      tag)),
        "true ok");
    // One send leaves two records under the tag, the redirected request first and the followed one
    // second, because the followed request carries X-Rec along.
    nlohmann::json recs = recordsOf(tag);
    ASSERT_EQ(recs.size(), 2u);
    // Collects header names in a set, so a count is 0 or 1 however often a header was sent.
    auto names = [](const nlohmann::json& rec) {
        std::set<std::string> out;
        for (const auto& h : rec["headers"])
            out.insert(h[0].get<std::string>());
        return out;
    };
    EXPECT_EQ(recs[0]["server"], "plain");
    // Each count is at most 1, so a sum of 2 means both headers were there. Without this check the
    // zeros below would also hold for a client that never sent them.
    EXPECT_EQ(names(recs[0]).count("Authorization") + names(recs[0]).count("Cookie"), 2u);
    EXPECT_EQ(recs[1]["server"], "second");
    EXPECT_EQ(names(recs[1]).count("Authorization"), 0u);
    EXPECT_EQ(names(recs[1]).count("Cookie"), 0u);
}

TEST(Client, ATimeLimitEndsASlowSendLongBeforeTheServerAnswers) {
    ApiSession s = openSession();
    // The clock starts before the script does, so the measured time includes running the script as
    // well as the send's one-second limit.
    const auto start = std::chrono::steady_clock::now();
    const std::string out = runOrvek(s,
        withPrelude("req \"slow/60\" x:.path! 1 x:.timeoutS! go $ \" \" $ $", uniqueTag("slow")));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(matches("false *timed out*", out)) << out;
    // Tolerant bounds: not before the limit, and far from the server's minute.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(Client, TheTestCaInSslCertFileMakesTheServerTrusted) {
    ApiSession s = openSession();
    const std::string script
        = withPrelude("req \"https\" x:.hostAddress.scheme! {T} x:.hostAddress.port! go $ \" \" $ "
                      ".getBodyAsString^ $",
            uniqueTag("tls"));
    // The same request fails in the "an untrusted server" case, so this variable makes the
    // difference. It counts for the whole process.
    setenv("SSL_CERT_FILE", recorder().caFile().c_str(), 1);
    const std::string out = runOrvek(s, script);
    // Taken back before the check, so that later tests in this process do not trust the test CA. A
    // failed run inside runOrvek does not return early, so this line is still reached.
    unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(out, "true ok");
}

TEST(Client, ASessionSendLendsItsTimeLimitToARequestWithoutOne) {
    ApiSession s = openSession();
    // The first request starts at 0 and reads 30 after its send, so the session's limit is written
    // into the request itself. Those set to 7 and -1 keep their values, which gives "0 true 30 7
    // -1".
    const std::string body = "req x:.timeoutS $ \" \" $ go $ \" \" $ drop x:.timeoutS $ \" \" $ "
                             "req 7 x:.timeoutS! go drop drop x:.timeoutS $ \" \" $ "
                             "req -1 x:.timeoutS! go drop drop x:.timeoutS $";
    // Calls the session directly because runOrvek has no parameter for a time limit.
    SendResult r = s.send(withPrelude(body, uniqueTag("limit")), 30);
    ASSERT_EQ(r.err, nullptr) << r.err->text();
    EXPECT_EQ(r.output, "0 true 30 7 -1");
}

TEST(Client, AProxyFromTheEnvironmentCarriesTheRequest) {
    const std::string tag = uniqueTag("proxy");
    ApiSession s = openSession();
    // Must come after openSession, whose first call in the process clears the proxy variables and
    // would remove this one. The recorder's plain port plays the proxy.
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(recorder().plain)).c_str(), 1);
    const std::string out = runOrvek(s,
        withPrelude("req \"example.invalid\" x:.hostAddress.host! 0 x:.hostAddress.port! "
                    "\"far\" x:.path! go $ \" \" $ .getBodyAsString^ $",
            tag));
    unsetenv("http_proxy");
    EXPECT_EQ(out, "true ok");
    nlohmann::json recs = recordsOf(tag);
    ASSERT_EQ(recs.size(), 1u);
    // A client talking to a proxy sends the whole URL as its target, where a direct request would
    // send only "/far". Names under .invalid never resolve, so the request had to go through the
    // proxy.
    EXPECT_EQ(recs[0]["target"], "http://example.invalid/far");
}

TEST(Client, ManySendsShareAFewConnections) {
    const std::string tag = uniqueTag("reuse");
    ApiSession s = openSession();
    // All 100 sends go through the one dialer kept in ys. The loop adds 1 to a count starting at 0
    // after each send, hence the printed "100".
    EXPECT_EQ(
        runOrvek(s,
            withPrelude(": many 0 1 100 range foreach x:peek y:.send^ drop drop 1 + /foreach ;\n"
                        "req HttpDialer.new^ >ys many $",
                tag)),
        "100");
    nlohmann::json recs = recordsOf(tag);
    ASSERT_EQ(recs.size(), 100u);
    // Holds the distinct connection numbers of the records. A client opening a connection for each
    // send would leave 100 here; up to two are tolerated.
    std::set<int> conns;
    for (const auto& r : recs)
        conns.insert(r["conn"].get<int>());
    EXPECT_LE(conns.size(), 2u);
}

} // namespace
} // namespace orvek::httptest
