// The composition of a request before anything is sent: the URL from the address, the path
// join and clean, the query's form encoding, the chosen method and the header checks; and the
// pieces it is built from (path cleaning, header names, query parsing, path segments).
#include "services/http_dialer.h"
#include "services/http_exchange.h"
#include "services/http_header.h"
#include "services/http_req.h"
#include "services/url_path.h"
#include "services/url_values.h"

#include "collections/list_makers.h"
#include "kernel/tests/test_support.h"

#include <gtest/gtest.h>

namespace orvek::services {
namespace {

class HttpCompose : public ::testing::Test {
protected:
    void SetUp() override { orvek::testing::requireRuntime(); }
};

struct ComposeCase {
    const char* name;
    const char* scheme;
    const char* host;
    int32_t port;
    const char* path;
    std::vector<std::pair<const char*, const char*>> query;
    const char* method;
    bool body;
    // The URL and method, or the error's text.
    const char* url;
    const char* chosenMethod;
    const char* error;
};

TEST_F(HttpCompose, BuildsTheUrlAndMethodOrRefuses) {
    const ComposeCase cases[] = {
        {"an empty scheme is https", "", "127.0.0.1", 0, "status", {}, "", false,
            "https://127.0.0.1/status", "GET", nullptr},
        {"a port", "", "127.0.0.1", 8080, "status", {}, "", false, "https://127.0.0.1:8080/status",
            "GET", nullptr},
        {"the scheme is lower-cased", "HTTP", "127.0.0.1", 0, "", {}, "", false,
            "http://127.0.0.1/", "GET", nullptr},
        {"a host's path joins and cleans", "http", "127.0.0.1/api", 0, "/items/", {}, "", false,
            "http://127.0.0.1/api/items", "GET", nullptr},
        {"a bare host keeps the trailing slash", "http", "127.0.0.1", 0, "/items/", {}, "", false,
            "http://127.0.0.1/items/", "GET", nullptr},
        {"only slashes leave the host's path", "http", "127.0.0.1/api/", 0, "///", {}, "", false,
            "http://127.0.0.1/api/", "GET", nullptr},
        {"a decoded path is escaped, percent included", "http", "h", 0, "a b%/c?d", {}, "", false,
            "http://h/a%20b%25/c%3Fd", "GET", nullptr},
        {"dots in a joined path are cleaned", "http", "h/api/v1", 0, "../x/./y", {}, "", false,
            "http://h/api/x/y", "GET", nullptr},
        {"query pairs by key, values in order", "http", "h", 0, "",
            {{"b", "2"}, {"a", "x y"}, {"b", "1"}}, "", false, "http://h/?a=x+y&b=2&b=1", "GET",
            nullptr},
        {"query escapes are upper case", "http", "h", 0, "", {{"q", "\xc3\xa9&"}}, "", false,
            "http://h/?q=%C3%A9%26", "GET", nullptr},
        {"the host's own query joins the pairs", "http", "h/p?z=9&a=0", 0, "", {{"a", "1"}}, "",
            false, "http://h/p?a=0&a=1&z=9", "GET", nullptr},
        {"no pairs leave the host's query as written", "http", "h/p?z=9&a=0", 0, "", {}, "", false,
            "http://h/p?z=9&a=0", "GET", nullptr},
        {"a body chooses POST", "http", "h", 0, "", {}, "", true, "http://h/", "POST", nullptr},
        {"a method is sent as written", "http", "h", 0, "", {}, "purge", false, "http://h/",
            "purge", nullptr},
        {"an empty host", "http", "", 80, "", {}, "", false, nullptr, nullptr,
            "hostAddress.host is required"},
        {"a negative port", "http", "h", -1, "", {}, "", false, nullptr, nullptr,
            "invalid hostAddress: *"},
        {"a space in the host", "http", "a b", 0, "", {}, "", false, nullptr, nullptr,
            "invalid hostAddress: *"},
        {"a method that is no token", "http", "h", 0, "", {}, "GE T", false, nullptr, nullptr,
            "failed to create request: invalid method \"GE T\""},
    };
    for (const ComposeCase& c : cases) {
        Ref<HttpReq> req = newHttpReq();
        req->hostAddress->setScheme(c.scheme);
        req->hostAddress->setHost(c.host);
        req->hostAddress->setPort(c.port);
        req->setPath(c.path);
        req->setMethod(c.method);
        for (const auto& [k, v] : c.query)
            skvAddFromAny(*req->queryParams, Value::ofStr(k), Value::ofStr(v));
        if (c.body) req->setBody(newStringBody("x"));
        Outcome<PreparedHttpReq> p = prepareRequest(*req);
        if (c.error) {
            ASSERT_FALSE(p) << c.name;
            const std::string text = p.error()->text();
            const std::string want = c.error;
            if (want.back() == '*')
                EXPECT_EQ(text.substr(0, want.size() - 1), want.substr(0, want.size() - 1))
                    << c.name;
            else
                EXPECT_EQ(text, want) << c.name;
            continue;
        }
        ASSERT_TRUE(p) << c.name << ": " << p.error()->text();
        EXPECT_EQ(p.value().url, c.url) << c.name;
        EXPECT_EQ(p.value().method, c.chosenMethod) << c.name;
        // The choice is the send's own.
        EXPECT_EQ(req->fields().method, c.method) << c.name;
    }
}

TEST_F(HttpCompose, HeadersGoCanonicalAndUnsafeOnesAreRefused) {
    Ref<HttpReq> req = newHttpReq();
    req->hostAddress->setHost("h");
    for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>> {
             {"content-type", "text/plain"}, {"X-TAG", "1"}, {"x-tag", "2"}})
        skvAddFromAny(*req->headers, Value::ofStr(k), Value::ofStr(v));
    Outcome<PreparedHttpReq> p = prepareRequest(*req);
    ASSERT_TRUE(p);
    const HttpHeader::Map want {{"Content-Type", {"text/plain"}}, {"X-Tag", {"1", "2"}}};
    EXPECT_EQ(p.value().header.byKey(), want);

    using namespace std::string_literals;
    const std::pair<std::string, std::string> refused[] = {{"X-Note", "a\r\nX-Evil: 1"},
        {"X-Note", "nul\0byte"s}, {"X-Note", "bell\a"}, {"Bad Name", "v"}, {"", "v"}};
    for (const auto& [k, v] : refused) {
        Ref<HttpReq> r = newHttpReq();
        r->hostAddress->setHost("h");
        skvAddFromAny(*r->headers, Value::ofStr(k), Value::ofStr(v));
        EXPECT_FALSE(prepareRequest(*r)) << k << ": " << v;
    }
}

TEST(HttpPieces, CleanAndJoinPaths) {
    const std::tuple<const char*, const char*, const char*> joins[] = {
        {"", "", ""},
        {"", "users", "users"},
        {"users", "42", "users/42"},
        {"a//b/", "./c/", "a/b/c"},
        {"a/b", "../../..", ".."},
        {"/a", "../..", "/"},
        {"a", "..", "."},
        {"/", "", "/"},
        {"a", "b/../../c", "c"},
    };
    for (const auto& [a, b, want] : joins)
        EXPECT_EQ(joinPath(a, b), want) << a << " + " << b;
}

TEST(HttpPieces, CanonicalHeaderNames) {
    const std::pair<const char*, const char*> names[] = {
        {"content-type", "Content-Type"},
        {"X-TAG", "X-Tag"},
        {"www-authenticate", "Www-Authenticate"},
        {"x--y", "X--Y"},
        {"has space", "has space"},
        {"a1-b2", "A1-B2"},
    };
    for (const auto& [in, want] : names)
        EXPECT_EQ(canonicalHeaderKey(in), want) << in;
}

TEST(HttpPieces, QueriesParseAndEncode) {
    ParsedValues p = parseQuery("b=2&a=x+y&&b=1&c&d=%zz&e;f=1&g=%41");
    EXPECT_EQ(encodeValues(p.values), "a=x+y&b=2&b=1&c=&g=A");
    ASSERT_TRUE(p.firstError);
    EXPECT_EQ(p.firstError->text(), "invalid URL escape \"%zz\"");
    EXPECT_EQ(queryEscape("a b/ü~"), "a+b%2F%C3%BC~");
    EXPECT_FALSE(queryUnescape("%4"));
}

TEST_F(HttpCompose, PathSegmentsJoinWithoutEscapingAndABadItemStops) {
    Ref<HttpReq> req = newHttpReq();
    Ref<AnyList> items = newAnyListWithCapacity(6);
    for (const Value& v : {Value::ofStr("users"), Value::ofInt(42), Value::ofStr("a/b"),
             Value::ofStr(".."), Value::ofFloat(1.5f), Value::ofStr("never")})
        items->appendFromAny(v);
    EXPECT_EQ(orvek::testing::faultOf([&] { appendPathFromList(*req, *items); }),
        "coercePathSegment: expected String, Int, or Uint, got float32");
    EXPECT_EQ(req->fields().path, "users/42/a");
}

} // namespace
} // namespace orvek::services
