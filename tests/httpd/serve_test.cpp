// The listener served by a script, with curl as the client: the routing table (wildcards,
// subtrees, HEAD, 404, 405, redirects), query and form values, the replies language code makes
// and the error replies, body limits, a reply larger than the socket takes at once, parallel
// requests answered out of order, idle connections, and the stops: from a route, and with a
// handler that never answers.
#include "serve_script.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <unistd.h>

namespace orvek::httpd_test {
namespace {

constexpr const char* kTable = R"(
: user >xs x:.jobs foreach i >ys y:.req.pathParams.id answer ydrop /foreach xdrop ;
: rest >xs x:.jobs foreach i >ys y:.req.pathParams.path answer ydrop /foreach xdrop ;
: only >xs x:.jobs foreach i >ys "only " y:.req.path str::cat answer ydrop /foreach xdrop ;
: item >xs x:.jobs foreach i >ys y:.req.method " " str::cat y:.req.pathParams.id str::cat answer
  ydrop /foreach xdrop ;
: query >xs x:.jobs foreach i >ys "x=" y:.req.queryParams.x str::cat " y=" str::cat
  y:.req.queryParams.y str::cat "|" str::cat answer ydrop /foreach xdrop ;
: form >xs x:.jobs foreach i >ys y:.req.getFormParams^ if >zs "a=" "a" z:@{} str::cat " b=" str::cat
  "b" z:@{} str::cat zdrop then answer ydrop /foreach xdrop ;
: plain >xs x:.jobs foreach i >ys "hi" answer ydrop /foreach xdrop ;
: empty >xs x:.jobs foreach i >ys false y:.reply >pipe ydrop /foreach xdrop ;
: badstatus >xs x:.jobs foreach i >ys 1000 y:.res.status! "x" answer ydrop /foreach xdrop ;
: refuse >xs x:.jobs foreach i >ys y:.reply pipe::close ydrop /foreach xdrop ;
: who >xs x:.jobs foreach i >ys y:.res.headers >zs "yes" "X-Reply" z:.add^ "no" "Content-Length"
  z:.add^ zdrop 201 y:.res.status! y:.req.method " " str::cat y:.req.path str::cat " " str::cat
  y:.req.headers >zs "X-Test" z:@{} zdrop str::cat " " str::cat y:.req.host str::cat " " str::cat
  y:.req.remoteAddr str::cat answer ydrop /foreach xdrop ;
: big >xs x:.jobs foreach i >ys "a" 1 22 range foreach dup str::cat /foreach answer ydrop /foreach
  xdrop ;
: main HttpListener.new^ >zs PORT z:.address.port!
  "GET /hello/{name}" route pip dup spawn: hello spawn: hello
  "GET /users/{id}" route pip spawn: user
  "GET /files/{path...}" route pip spawn: rest
  "GET /only/{$}" route pip spawn: only
  "GET /static/" route pip spawn: only
  "GET /items/{id}" route pip spawn: item
  "/query" route pip spawn: query
  "POST /form" route pip spawn: form
  "/plain" route pip spawn: plain
  "/empty" route pip spawn: empty
  "/badstatus" route pip spawn: badstatus
  "/closed" route pip spawn: refuse
  "/abandon" route pipe::close
  "POST /size" route pip spawn: size
  "/who" route pip spawn: who
  "/big" route pip spawn: big
  "/stop" route pip spawn: stop
  "routes " $ z:.routes.len $ nl
  z:.listen^ if "listen ended" $ nl else "listen failed: " $ $ nl then zdrop ;
main
)";

struct TableCase {
    std::vector<std::string> args;
    std::string path;
    int status;
    std::string body;
    // A header (lower-case name) that must have this value; "-" for one that must be absent.
    std::vector<std::pair<std::string, std::string>> headers;
};

// The process id is in the name: two runs of the suite on one machine (two checkouts, say) must
// not write one another's bodies while curl reads them.
std::string bigFile(const std::string& name, size_t bytes) {
    const std::string path
        = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'a');
    return path;
}

TEST(HttpdServe, AnswersTheRoutingTable) {
    ServedScript s(std::string(kPrelude) + kTable, freePort());
    ASSERT_TRUE(s.listening()) << s.err();
    const std::string plain = "text/plain; charset=utf-8";
    const std::string big = bigFile("orvek-httpd-17m", (size_t {17} << 20));
    const std::string oneMiB = bigFile("orvek-httpd-1m", size_t {1} << 20);
    const std::string form = "Content-Type: application/x-www-form-urlencoded; charset=UTF-8";
    const TableCase cases[] = {
        {{}, "/hello/world", 200, "hello world", {{"content-type", plain}}},
        {{}, "/users/a%20b", 200, "a b", {}},
        {{}, "/users/a%2Fb", 200, "a/b", {}},
        {{}, "/files/a/b/c.txt", 200, "a/b/c.txt", {}},
        {{}, "/files/", 200, "", {}},
        {{}, "/only/", 200, "only /only/", {}},
        {{}, "/static/css/x.css", 200, "only /static/css/x.css", {}},
        {{"-I"}, "/hello/head", 200, "", {{"content-length", "10"}}},
        {{"-X", "POST"}, "/items/7", 405, "405 method not allowed\n", {{"allow", "GET, HEAD"}}},
        {{}, "/nothing", 404, "404 page not found\n",
            {{"content-type", plain}, {"x-content-type-options", "nosniff"}}},
        {{"--path-as-is"}, "//items/7", 301, "", {{"location", "/items/7"}}},
        {{"--path-as-is"}, "/items/./7", 301, "", {{"location", "/items/7"}}},
        {{}, "/static", 301, "", {{"location", "/static/"}}},
        {{}, "/items/7", 200, "GET 7", {}},
        {{}, "/query?x=1&x=2&y=", 200, "x=1 y=|", {}},
        {{"--data-binary", "a=1&b=x+y&a=2", "-H", form}, "/form", 200, "a=1 b=x y", {}},
        {{"--data-binary", "a=1", "-H", "Content-Type: application/json"}, "/form", 200,
            "HttpInReq.getFormParams: Content-Type is not application/x-www-form-urlencoded", {}},
        {{"--data-binary", "a=1&b=2", "-H", "Content-Type:"}, "/form", 200, "a=1 b=2", {}},
        {{"--data-binary", "a=1;b=2", "-H", form}, "/form", 200,
            "invalid semicolon separator in query", {}},
        {{}, "/plain", 200, "hi", {{"content-type", plain}}},
        {{}, "/empty", 200, "", {{"content-type", "-"}}},
        {{}, "/badstatus", 500, "HttpListener: invalid status 1000\n", {{"content-type", plain}}},
        {{}, "/closed", 500, "HttpListener: reply pipe closed\n",
            {{"x-content-type-options", "nosniff"}}},
        {{"--data-binary", "@" + oneMiB}, "/size", 200, "1048576", {}},
        {{"--data-binary", "@" + big}, "/size", 413, "HttpListener: request body too large\n", {}},
        {{"--data-binary", "@" + big, "-H", "Transfer-Encoding: chunked"}, "/size", 413,
            "HttpListener: request body too large\n", {}},
        {{"-H", "X-Test: v"}, "/who?q", 201, "", {{"x-reply", "yes"}}},
        {{}, "/users/%zz", 400, "invalid URL escape \"%zz\"\n", {}},
    };
    for (const TableCase& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(urlOf(s.port(), c.path));
        CurlResult r = curl(args);
        EXPECT_EQ(r.exit, 0) << c.path;
        EXPECT_EQ(r.status, c.status) << c.path;
        if (c.path != "/who?q") {
            EXPECT_EQ(r.body, c.body) << c.path;
        }
        for (const auto& [name, value] : c.headers) {
            if (value == "-")
                EXPECT_EQ(r.headers.count(name), 0u) << c.path << " " << name;
            else
                EXPECT_EQ(r.headers[name], value) << c.path << " " << name;
        }
        if (c.path == "/who?q") {
            const std::string host = "127.0.0.1:" + std::to_string(s.port());
            EXPECT_EQ(r.body.rfind("GET /who v " + host + " 127.0.0.1:", 0), 0u) << r.body;
            EXPECT_EQ(r.headers["content-length"], std::to_string(r.body.size()));
        }
    }
    // A closed request pipe abandons the exchange: no reply, the connection closed.
    EXPECT_EQ(curl({urlOf(s.port(), "/abandon")}).exit, 52);
    // Four megabytes do not fit the socket at once: the rest is written as the client reads.
    const CurlResult large = curl({urlOf(s.port(), "/big")});
    EXPECT_EQ(large.status, 200);
    EXPECT_EQ(large.body.size(), size_t {4} << 20);
    EXPECT_EQ(large.body.find_first_not_of('a'), std::string::npos);
    std::filesystem::remove(big);
    std::filesystem::remove(oneMiB);

    CurlResult bye = curl({urlOf(s.port(), "/stop")});
    EXPECT_EQ(bye.body, "bye");
    EXPECT_EQ(s.waitExit(30000), 0) << s.err();
    EXPECT_EQ(s.out(), "routes 17\nlisten ended\n");
}

// The status of each reply in the bytes, in order, each read past its body by its length;
// anything after the last whole reply ends the reading.
std::vector<int> replyStatuses(const std::string& bytes) {
    std::vector<int> out;
    for (size_t at = 0; bytes.compare(at, 9, "HTTP/1.1 ") == 0;) {
        out.push_back(std::atoi(bytes.c_str() + at + 9));
        const size_t end = bytes.find("\r\n\r\n", at);
        if (end == std::string::npos) break;
        const std::string head = bytes.substr(at, end - at);
        const size_t length = head.find("Content-Length: ");
        at = end + 4 + (length == std::string::npos ? 0 : std::stoul(head.substr(length + 16)));
    }
    return out;
}

// Raw requests, each written to a fresh connection in one piece: those two readers could frame
// differently, or that break the grammar, get one reply and a closed connection; sound ones
// that clients send less often are served. After each, a good request on a fresh connection
// must still be served.
TEST(HttpdServe, RefusesMalformedRequestsOnTheWire) {
    ServedScript s(std::string(kPrelude) + kTable, freePort());
    ASSERT_TRUE(s.listening()) << s.err();
    const std::string host = "Host: x\r\n";
    struct RawCase {
        std::string what;
        std::string bytes;
        // The status of each reply, in order.
        std::vector<int> statuses;
        // The body of the last reply, when not empty.
        std::string body;
        // The client shuts its side after the bytes, and still reads.
        bool halfClose = false;
    };
    const std::string smuggled = "GET /hello/smuggled HTTP/1.1\r\n" + host + "\r\n";
    const std::string chunks
        = "POST /size HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string longerChunk = "HttpInReq: read body: chunk data longer than its size\n";
    const std::string cutOff = "HttpInReq: read body: unexpected end of stream\n";
    const std::string longName = std::string(40000, 'n');
    const RawCase cases[] = {
        {"two differing lengths",
            "POST /size HTTP/1.1\r\n" + host + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"
                + smuggled,
            {400}},
        {"NUL in the target", std::string("GET /hello/a\0b HTTP/1.1\r\n", 25) + host + "\r\n",
            {400}},
        {"coding other than chunked",
            "POST /size HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\nabc", {400}},
        {"chunked not last",
            "POST /size HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked, gzip\r\n\r\nabc",
            {400}},
        {"unknown coding before chunked",
            "POST /size HTTP/1.1\r\n" + host
                + "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
            {501}},
        {"length beside chunks",
            "POST /size HTTP/1.1\r\n" + host
                + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
            {400}},
        {"negative length", "POST /size HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n", {400}},
        {"signed length", "POST /size HTTP/1.1\r\n" + host + "Content-Length: +3\r\n\r\nabc",
            {400}},
        {"listed lengths", "POST /size HTTP/1.1\r\n" + host + "Content-Length: 3, 4\r\n\r\nabcd",
            {400}},
        {"length not a number", "POST /size HTTP/1.1\r\n" + host + "Content-Length: abc\r\n\r\nabc",
            {400}},
        {"space before the colon", "GET /hello/a HTTP/1.1\r\n" + host + "X-Big : abc\r\n\r\n",
            {400}},
        {"space inside a name", "GET /hello/a HTTP/1.1\r\n" + host + "X Big: abc\r\n\r\n", {400}},
        {"NUL in a value",
            "GET /hello/a HTTP/1.1\r\n" + host + std::string("X-V: a\0b\r\n\r\n", 12), {400}},
        {"bare CR in a value", "GET /hello/a HTTP/1.1\r\n" + host + "X-V: a\rb\r\n\r\n", {400}},
        {"folded value", "GET /hello/a HTTP/1.1\r\n" + host + "X-V: a\r\n b\r\n\r\n", {400}},
        {"no Host", "GET /hello/a HTTP/1.1\r\n\r\n", {400}},
        {"two Hosts", "GET /hello/a HTTP/1.1\r\n" + host + host + "\r\n", {400}},
        {"garbage line", "GARBAGE\r\n\r\n", {400}},
        {"garbage line alone", "GARBAGE\r\n", {400}},
        {"unknown version", "GET /hello/a HTTP/2.0\r\n" + host + "\r\n", {505}},
        {"malformed version", "GET /hello/a HTTP/1.x\r\n" + host + "\r\n", {400}},
        {"malformed chunk", chunks + "zz\r\nabc\r\n0\r\n\r\n", {400},
            "HttpInReq: read body: malformed chunk size\n"},
        {"chunk size with a trailing space", chunks + "3 \r\nabc\r\n0\r\n\r\n", {400},
            "HttpInReq: read body: malformed chunk size\n"},
        {"chunk longer than its size", chunks + "3\r\nabcd\r\n0\r\n\r\n", {400}, longerChunk},
        {"chunk with stray bytes before its line end", chunks + "3\r\nabcdef\r\n0\r\n\r\n", {400},
            longerChunk},
        {"CR followed by data after a chunk", chunks + "3\r\nabc\r0\r\n\r\n", {400}, longerChunk},
        {"trailer line without a colon", chunks + "3\r\nabc\r\n0\r\nTrailer\r\n\r\n", {400},
            "HttpInReq: read body: malformed trailer field\n"},
        {"chunked body cut off", chunks + "5\r\nab", {400}, cutOff, true},
        {"body cut off before its length",
            "POST /size HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nab", {400}, cutOff, true},
        {"chunked twice",
            "POST /size HTTP/1.1\r\n" + host
                + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
            {400}},
        {"space inside Host", "GET /hello/a HTTP/1.1\r\nHost: a b\r\n\r\n", {400}},
        {"later minor version",
            "GET /hello/minor HTTP/1.2\r\n" + host + "Connection: close\r\n\r\n", {200},
            "hello minor"},
        {"target too long", "GET /" + longName + " HTTP/1.1\r\n" + host + "\r\n", {414}},
        {"head too large", "GET /hello/a HTTP/1.1\r\n" + host + "X-A: " + longName + "\r\n\r\n",
            {431}},
        {"pipelined",
            "GET /hello/one HTTP/1.1\r\n" + host + "\r\nGET /hello/two HTTP/1.1\r\n" + host
                + "Connection: close\r\n\r\n",
            {200, 200}, "hello two"},
        {"chunked with extension and trailer",
            "POST /size HTTP/1.1\r\n" + host
                + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                  "3\r\nabc\r\n2;x=y\r\nde\r\n0\r\nT: v\r\n\r\n",
            {200}, "5"},
        {"repeated equal lengths",
            "POST /size HTTP/1.1\r\n" + host
                + "Content-Length: 3\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc",
            {200}, "3"},
        {"HTTP/1.0 without Host", "GET /hello/old HTTP/1.0\r\n\r\n", {200}, "hello old"},
        {"empty line first, line feeds alone",
            "\r\nGET /hello/lf HTTP/1.1\nHost: x\nConnection: close\n\n", {200}, "hello lf"},
        {"router's reply and handlers' replies in turn",
            "GET /nothing HTTP/1.1\r\n" + host + "\r\nGET /hello/one HTTP/1.1\r\n" + host
                + "\r\nGET /nothing HTTP/1.1\r\n" + host + "\r\nGET /hello/two HTTP/1.1\r\n" + host
                + "Connection: close\r\n\r\n",
            {404, 200, 404, 200}, "hello two"},
        {"chunks, then a plain request on the same connection",
            "POST /size HTTP/1.1\r\n" + host
                + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\nGET /hello/two "
                  "HTTP/1.1\r\n"
                + host + "Connection: close\r\n\r\n",
            {200, 200}, "hello two"},
    };
    const std::string good = "GET /hello/ok HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    for (const RawCase& c : cases) {
        const RawReply r = rawExchange(s.port(), c.bytes, c.halfClose);
        EXPECT_TRUE(r.closed) << c.what;
        EXPECT_EQ(replyStatuses(r.bytes), c.statuses) << c.what << "\n" << r.bytes;
        if (c.statuses.back() >= 400) {
            EXPECT_NE(r.bytes.find("Connection: close\r\n"), std::string::npos) << c.what;
        }
        if (!c.body.empty()) {
            EXPECT_TRUE(r.bytes.ends_with("\r\n\r\n" + c.body)) << c.what << "\n" << r.bytes;
        }
        const RawReply after = rawExchange(s.port(), good);
        EXPECT_EQ(after.bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.what << "\n" << after.bytes;
        EXPECT_TRUE(after.bytes.ends_with("hello ok")) << c.what;
    }
    curl({urlOf(s.port(), "/stop")});
    EXPECT_EQ(s.waitExit(30000), 0) << s.err();
}

// A request that comes in pieces is served once whole, whatever the pieces: a head cut inside a
// line and a body sent after its head, and chunks cut inside a size line, between the CR and
// the LF that end a chunk's data, and inside the trailer.
TEST(HttpdServe, ServesARequestSentInPieces) {
    ServedScript s(std::string(kPrelude) + kTable, freePort());
    ASSERT_TRUE(s.listening()) << s.err();
    const std::vector<std::string> cases[] = {
        {"POST /si", "ze HTTP/1.1\r\nHost: x\r\nCont", "ent-Length: 5\r\nConnection: close\r\n\r\n",
            "ab", "cde"},
        {"POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: "
         "close\r\n\r\n",
            "3;x=", "y\r\nabc\r", "\n2\r\nde\r\n0\r\nT", ": v\r\n", "\r\n"},
    };
    for (const std::vector<std::string>& pieces : cases) {
        const RawReply r = rawExchange(s.port(), pieces);
        EXPECT_TRUE(r.closed) << pieces.front();
        EXPECT_EQ(replyStatuses(r.bytes), std::vector<int> {200}) << r.bytes;
        EXPECT_TRUE(r.bytes.ends_with("\r\n\r\n5")) << r.bytes;
    }
    curl({urlOf(s.port(), "/stop")});
    EXPECT_EQ(s.waitExit(30000), 0) << s.err();
}

// A connection that sends nothing, or half a head, is closed once its idle time is up; the
// server goes on serving.
constexpr const char* kIdle = R"(
: main HttpListener.new^ >zs PORT z:.address.port! 1 z:.readTimeoutS!
  "GET /hello/{name}" route pip spawn: hello "/stop" route pip spawn: stop
  z:.listen^ if "listen ended" $ nl then zdrop ;
main
)";

TEST(HttpdServe, ClosesIdleConnections) {
    ServedScript s(std::string(kPrelude) + kIdle, freePort());
    ASSERT_TRUE(s.listening()) << s.err();
    for (const std::string bytes : {"", "GET /hello/a HTTP/1.1\r\nHo"}) {
        const RawReply r = rawExchange(s.port(), bytes);
        EXPECT_TRUE(r.closed) << bytes;
        EXPECT_EQ(r.bytes, "") << bytes;
    }
    EXPECT_EQ(curl({urlOf(s.port(), "/hello/after")}).body, "hello after");
    curl({urlOf(s.port(), "/stop")});
    EXPECT_EQ(s.waitExit(30000), 0) << s.err();
}

// Twenty requests wait together; the handler answers them last first.
constexpr const char* kReverse = R"(
: rev >xs List.new^ >ys 1 20 range foreach x:.jobs pipe> y:.push^ /foreach
  1 20 range foreach y:.pop^ >zs z:.req.pathParams.n z:.res.setBodyFromString^ true z:.reply >pipe
  zdrop /foreach ydrop xdrop ;
: main HttpListener.new^ >zs PORT z:.address.port!
  "GET /rev/{n}" route pip spawn: rev "/stop" route pip spawn: stop
  z:.listen^ if "listen ended" $ nl then zdrop ;
main
)";

TEST(HttpdServe, ParallelRequestsGetTheirOwnReplies) {
    ServedScript s(std::string(kPrelude) + kReverse, freePort());
    ASSERT_TRUE(s.listening()) << s.err();
    std::vector<std::future<CurlResult>> replies;
    for (int i = 0; i < 20; i++)
        replies.push_back(std::async(std::launch::async,
            [&s, i] { return curl({urlOf(s.port(), "/rev/" + std::to_string(i))}); }));
    for (int i = 0; i < 20; i++) {
        CurlResult r = replies[static_cast<size_t>(i)].get();
        EXPECT_EQ(r.status, 200) << "curl exit " << r.exit;
        EXPECT_EQ(r.body, std::to_string(i));
    }
    curl({urlOf(s.port(), "/stop")});
    EXPECT_EQ(s.waitExit(30000), 0) << s.err();
}

// A handler that takes its job and never answers holds the stop for its ten seconds; the
// client then gets 503, and once that stop is over the listener serves again.
constexpr const char* kStuck = R"(
1 pipe::new var: stopped
: stuck >xs x:.jobs foreach i "taken" $ nl /foreach xdrop ;
: stopOnce >xs x:.jobs foreach i >ys "bye" answer x:.listener.shutdown^ nif "shutdown: " $ $ nl then
  true stopped @ >pipe ydrop /foreach xdrop ;
: main HttpListener.new^ >zs PORT z:.address.port!
  "GET /hello/{name}" route pip spawn: hello "/stuck" route pip spawn: stuck
  "/stop" route pip spawn: stopOnce
  z:.listen^ if "first ended" $ nl then stopped @ pipe> drop
  z:.listen^ if "second ended" $ nl else "second failed: " $ $ nl then zdrop ;
main
)";

TEST(HttpdServe, ShutdownGivesUpOnAStuckHandler) {
    ServedScript s(std::string(kPrelude) + kStuck, freePort());
    ASSERT_TRUE(s.listening()) << s.err();
    auto stuck = std::async(std::launch::async, [&s] { return curl({urlOf(s.port(), "/stuck")}); });
    ASSERT_TRUE(s.waitForOut("taken", 30000));
    EXPECT_EQ(curl({urlOf(s.port(), "/stop")}).body, "bye");
    CurlResult r = stuck.get();
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "HttpListener: server is shutting down\n");
    ASSERT_TRUE(s.waitForOut(
        "shutdown: HttpListener.shutdown: time limit exceeded with exchanges still active", 30000))
        << s.out();
    EXPECT_EQ(curl({urlOf(s.port(), "/hello/again")}).body, "hello again");
    curl({urlOf(s.port(), "/stop")});
    EXPECT_EQ(s.waitExit(30000), 0) << s.err();
    EXPECT_NE(s.out().find("first ended\n"), std::string::npos);
    EXPECT_NE(s.out().find("second ended\n"), std::string::npos);
}

// A break of the listening task stops the server at once: the waiting client gets 503, the
// port closes, and the next line of the script runs.
constexpr const char* kBreak = R"(
: stuck >xs x:.jobs foreach i "taken" $ nl /foreach xdrop ;
: main HttpListener.new^ >zs PORT z:.address.port! "/stuck" route pip spawn: stuck
  z:.listen^ "not reached" $ nl ;
main
"next line" $ nl
)";

TEST(HttpdServe, ABreakStopsTheServer) {
    ServedScript s(std::string(kPrelude) + kBreak, freePort());
    ASSERT_TRUE(s.listening()) << s.err();
    auto stuck = std::async(std::launch::async, [&s] { return curl({urlOf(s.port(), "/stuck")}); });
    ASSERT_TRUE(s.waitForOut("taken", 30000));
    kill(s.pid(), SIGINT);
    CurlResult r = stuck.get();
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.headers["connection"], "close");
    EXPECT_EQ(s.waitExit(30000), 0) << s.err();
    const std::string out = s.out();
    EXPECT_EQ(out.rfind("taken\n", 0), 0u) << out;
    EXPECT_TRUE(out.ends_with("next line\n")) << out;
    EXPECT_EQ(out.find("not reached"), std::string::npos) << out;
    EXPECT_EQ(curl({urlOf(s.port(), "/stuck")}).exit, 7);
}

// The server's threads end with the load, and a second listen on a port in use fails.
constexpr const char* kLoad = R"(
: main HttpListener.new^ >zs PORT z:.address.port!
  "GET /hello/{name}" route pip dup dup dup spawn: hello spawn: hello spawn: hello spawn: hello
  "/stop" route pip spawn: stop
  z:.listen^ if "listen ended" $ nl else "listen failed: " $ $ nl then zdrop ;
main
)";

// Run again under ThreadSanitizer, which reports any race of the program's threads by its exit
// status.
TEST(HttpdServeThreaded, LoadLeavesNoConnectionThreads) {
    if (std::system("command -v wrk >/dev/null 2>&1") != 0) GTEST_SKIP() << "no wrk";
    ServedScript s(std::string(kPrelude) + kLoad, freePort());
    ASSERT_TRUE(s.listening()) << s.err();
    // A reply slower than wrk's own two seconds is no fault of the server's on a busy machine
    // (the sanitizers slow it several times over): only a refused or broken connection is.
    const std::string cmd
        = "wrk -t2 -c64 -d2s --timeout 60s " + urlOf(s.port(), "/hello/load") + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string report;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        report.append(buf, n);
    pclose(p);
    EXPECT_EQ(report.find("Socket errors"), std::string::npos) << report;
    EXPECT_EQ(report.find("Non-2xx"), std::string::npos) << report;
    // Each connection's thread ends when wrk closes it. (The server's other threads are no
    // measure: the acceptor may start after the port already takes connections.)
    for (int i = 0; i < 1200 && s.connectionThreads() > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(s.connectionThreads(), 0);

    ServedScript second(std::string(kPrelude) + kLoad, s.port());
    EXPECT_EQ(second.waitExit(30000), 0);
    const std::string inUse = "listen failed: listen tcp 127.0.0.1:" + std::to_string(s.port())
        + ": bind: Address already in use\n";
    EXPECT_EQ(second.out(), inUse);
    curl({urlOf(s.port(), "/stop")});
    EXPECT_EQ(s.waitExit(30000), 0) << s.err();
}

} // namespace
} // namespace orvek::httpd_test
