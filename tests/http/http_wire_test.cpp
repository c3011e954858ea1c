// What the client puts on the wire, checked against curl sending the same request to the same
// recorder: both records must match but for the user agent and the tag. And the replies the
// client makes of what servers answer: statuses, gzip, redirects, credentials across hosts.
#include "kernel/version.h"
#include "recorder_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace orvek::httptest {
namespace {

// The request as the recorder saw it, with the headers that differ by design left out and the
// rest sorted: the order of header lines carries no meaning.
struct Wire {
    std::string method;
    std::string target;
    std::string body;
    bool chunked = false;
    std::vector<std::pair<std::string, std::string>> headers;
    bool operator==(const Wire&) const = default;
};

Wire wireOf(const nlohmann::json& rec) {
    Wire w {rec["method"], rec["target"], rec["body"], rec["chunked"], {}};
    for (const auto& h : rec["headers"]) {
        const std::string k = h[0];
        if (k == "User-Agent" || k == "X-Rec") continue;
        w.headers.emplace_back(k, h[1]);
    }
    std::sort(w.headers.begin(), w.headers.end());
    return w;
}

std::string describe(const Wire& w) {
    std::string s = w.method + " " + w.target + (w.chunked ? " chunked" : "") + "\n";
    for (const auto& [k, v] : w.headers)
        s += "  " + k + ": " + v + "\n";
    return s + "  body " + std::to_string(w.body.size()) + " bytes";
}

// A request to the plain port with the tag, the case's own code, then the sends, each
// printing the status (or the failure text).
std::string requestScript(const std::string& setup, int sends) {
    std::string s = ": case HttpReq.new^ >xs \"http\" x:.hostAddress.scheme! "
                    "\"127.0.0.1\" x:.hostAddress.host! {P} x:.hostAddress.port! "
                    "\"{TAG}\" \"X-Rec\" x:.headers.add^\n"
        + setup + "\nHttpDialer.new^ >ys";
    for (int i = 0; i < sends; i++)
        s += " x:peek y:.send^ if .status nip $ else $ then 32 r>s $";
    return s + " ;\ncase\n";
}

// 80 KiB made by a loop in the script, and the same text for curl.
constexpr const char* kLongBodyScript
    = "\"\" 1 5120 range foreach \"0123456789abcdef\" str::cat /foreach";
std::string longBody() {
    std::string s;
    for (int i = 0; i < 5120; i++)
        s += "0123456789abcdef";
    return s;
}

struct WireCase {
    const char* name;
    const char* setup;
    int sends;
    // After the URL; {BODY} names a file holding the long body.
    std::vector<std::string> curlArgs;
    const char* curlPath;
};

const WireCase kWireCases[] = {
    {"a path below the port", "\"items\" x:.path!", 1, {}, "/items"},
    {"a host holding a path joins and cleans",
        "\"127.0.0.1:{P}/api\" x:.hostAddress.host! 0 x:.hostAddress.port! \"/items/\" x:.path!", 1,
        {}, "/api/items"},
    {"a decoded path is escaped", "\"a b\" x:.path!", 1, {}, "/a%20b"},
    {"query pairs go in key order, values in list order",
        "\"2\" \"b\" x:.queryParams.add^ \"x y\" \"a\" x:.queryParams.add^ "
        "\"1\" \"b\" x:.queryParams.add^",
        1, {}, "/?a=x+y&b=2&b=1"},
    {"header names are canonical",
        "\"text/plain\" \"content-type\" x:.headers.add^ \"1\" \"X-TAG\" x:.headers.add^", 1,
        {"-H", "Content-Type: text/plain", "-H", "X-Tag: 1"}, "/"},
    {"an empty text body posts a zero length", "\"\" x:.setBodyFromString^", 1,
        {"--data-binary", "", "-H", "Content-Type:"}, "/"},
    {"a second send finds the body consumed", "\"hello\" x:.setBodyFromString^", 2,
        {"--data-binary", "", "-H", "Content-Type:"}, "/"},
    {"a byte list posts its length", "\"ab\\x01c\" .asBytes^ nip x:.setBodyFromBytes^", 1,
        {"--data-binary",
            "ab\x01"
            "c",
            "-H", "Content-Type:"},
        "/"},
    {"an explicit method with a body", "\"PUT\" x:.method! \"put me\" x:.setBodyFromString^", 1,
        {"-X", "PUT", "--data-binary", "put me", "-H", "Content-Type:"}, "/"},
    {"a ByteReader body arrives whole in chunks",
        "{LONG} .asBytes^ nip ByteReader.newFromBytes^ drop x:.setBodyFromByteRead^", 1,
        {"--data-binary", "@{BODY}", "-H", "Content-Type:", "-H", "Transfer-Encoding: chunked"},
        "/"},
    {"a TextReader body arrives whole in chunks as UTF-8",
        "\"h\u00e9llo w\u00f6rld \u2713\" TextReader.newFromString^ drop x:.setBodyFromTextRead^",
        1,
        {"--data-binary", "h\u00e9llo w\u00f6rld \u2713", "-H", "Content-Type:", "-H",
            "Transfer-Encoding: chunked"},
        "/"},
};

// Names the case in ctest's list instead of dumping its bytes.
void PrintTo(const WireCase& c, std::ostream* os) {
    *os << c.name;
}

class WireTest : public ::testing::TestWithParam<WireCase> { };

TEST_P(WireTest, MatchesCurl) {
    const WireCase& c = GetParam();
    const Recorder& r = recorder();
    ASSERT_NE(r.plain, 0);
    const std::string bodyFile = r.dir + "/long-body-" + std::to_string(getpid());
    std::ofstream(bodyFile) << longBody();

    const std::string tag = uniqueTag("wire");
    std::string setup = c.setup;
    if (size_t at = setup.find("{LONG}"); at != std::string::npos)
        setup.replace(at, 6, kLongBodyScript);
    ApiSession s = openSession();
    const std::string out = runOrvek(s, fillScript(requestScript(setup, c.sends), tag));
    EXPECT_EQ(out, c.sends == 1 ? "200 " : "200 200 ");
    nlohmann::json ours = recordsOf(tag);
    ASSERT_EQ(ours.size(), static_cast<size_t>(c.sends));

    const std::string peerTag = uniqueTag("wire-curl");
    std::vector<std::string> args {"http://127.0.0.1:" + std::to_string(r.plain) + c.curlPath, "-H",
        "X-Rec: " + peerTag, "-H", "Accept-Encoding: gzip", "-H", "Expect:"};
    for (std::string a : c.curlArgs) {
        if (a == "@{BODY}") a = "@" + bodyFile;
        args.push_back(a);
    }
    ASSERT_EQ(runCurl(args), 0);
    nlohmann::json theirs = recordsOf(peerTag);
    ASSERT_EQ(theirs.size(), 1u);

    const Wire mine = wireOf(ours.back());
    const Wire peer = wireOf(theirs.back());
    EXPECT_EQ(mine, peer) << "ours:\n" << describe(mine) << "\ncurl's:\n" << describe(peer);
    if (c.sends == 2) {
        EXPECT_EQ(ours[0]["body"], "hello") << "the first send carries the body";
    }
    std::remove(bodyFile.c_str());
}

INSTANTIATE_TEST_SUITE_P(Client, WireTest, ::testing::ValuesIn(kWireCases),
    [](const ::testing::TestParamInfo<WireCase>& i) {
        std::string n;
        for (const char* p = i.param.name; *p; p++)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

TEST(Client, ARequestWithoutAUserAgentGetsTheDefaultOne) {
    const std::string tag = uniqueTag("agent");
    ApiSession s = openSession();
    EXPECT_EQ(runOrvek(s, fillScript(requestScript("", 1), tag)), "200 ");
    nlohmann::json recs = recordsOf(tag);
    ASSERT_EQ(recs.size(), 1u);
    std::string agent;
    for (const auto& h : recs[0]["headers"])
        if (h[0] == "User-Agent") agent = h[1];
    EXPECT_EQ(agent, "orvek-pi/" ORVEK_VERSION);
}

} // namespace
} // namespace orvek::httptest
