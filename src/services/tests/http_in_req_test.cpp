// A received request as language code sees it: the decoded path, the first value of each query
// key, and the form fields of a body under each Content-Type, looked up without regard to case.
#include "services/http_in_req.h"

#include "collections/list_makers.h"
#include "kernel/tests/test_support.h"

#include <gtest/gtest.h>

namespace orvek::services {
namespace {

class HttpInReqTest : public ::testing::Test {
protected:
    void SetUp() override { orvek::testing::requireRuntime(); }
};

// The method is fixed to POST, whichever target, headers and body a test passes.
Ref<HttpInReq> received(std::string target,
    std::vector<std::pair<std::string, std::string>> headers, std::string body) {
    ReceivedRequest r;
    r.method = "POST";
    r.target = std::move(target);
    for (auto& [k, v] : headers)
        r.headers.add(k, v);
    r.body.assign(body.begin(), body.end());
    Outcome<Ref<HttpInReq>> req = newHttpInReqFromHTTPRequest(std::move(r));
    EXPECT_TRUE(req.ok());
    return std::move(req).value();
}

// The pairs as "k=v;" in list order, or the error's text.
std::string formOf(const HttpInReq& req) {
    // A failure comes back as its text in place of the pairs, so a single expected string per case
    // covers both outcomes.
    Outcome<Ref<StringKeyValueList>> form = req.getFormParams();
    if (!form) return form.error()->text();
    std::string out;
    for (const TextPair& p : form.value()->items())
        out.append(p.key.asStr()).append("=").append(p.value.asStr()).append(";");
    return out;
}

TEST_F(HttpInReqTest, ReadsFormBodiesUnderTheirContentType) {
    const std::string refused
        = "HttpInReq.getFormParams: Content-Type is not application/x-www-form-urlencoded";
    // In the first row the plus decodes to a space and the second a is dropped, giving "a=1;b=x
    // y;". In the second, k without an equals sign gets an empty value, the empty piece between
    // the ampersands adds no pair, and %41 becomes A. A bad semicolon or escape fails the whole
    // form, and of two bad escapes the first is reported.
    const struct {
        const char* type;
        const char* body;
        std::string want;
    } cases[] = {
        {"application/x-www-form-urlencoded; charset=UTF-8", "a=1&b=x+y&a=2", "a=1;b=x y;"},
        {"APPLICATION/X-WWW-FORM-URLENCODED", "k&&v=%41", "k=;v=A;"},
        {nullptr, "a=1", "a=1;"},
        {"application/json", "a=1", refused},
        {"application/x-www-form-urlencoded", "a=1;b=2&c=3",
            "invalid semicolon separator in query"},
        {"application/x-www-form-urlencoded", "a=%zz&b=%4", "invalid URL escape \"%zz\""},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        // A null type sends no Content-Type at all, and the body is still read as a form.
        if (c.type) headers.emplace_back("content-type", c.type);
        EXPECT_EQ(formOf(*received("/f", headers, c.body)), c.want) << c.body;
    }
}

TEST_F(HttpInReqTest, DecodesThePathAndKeepsFirstQueryValues) {
    Ref<HttpInReq> req = received("/a%20b/c+d?x=1&x=2&y=&=z&bad=%zz", {{"x-one", "1"}}, "");
    // Only %20 is decoded here: a plus in the path stays a plus, unlike in a form body.
    EXPECT_EQ(req->path, "/a b/c+d");
    EXPECT_EQ(req->queryParams->get("x").asStr(), "1");
    EXPECT_EQ(req->queryParams->get("y").asStr(), "");
    // A bad escape in the query loses its own pair, while the request is still made.
    EXPECT_FALSE(req->queryParams->hasField("bad"));
    // The two are x and y: neither the repeated x, the pair with an empty key nor bad adds a
    // field.
    EXPECT_EQ(req->queryParams->len(), 2);
    EXPECT_EQ(headerFirst(req->headers.get(), "X-ONE"), "1");
    EXPECT_EQ(headerFirst(req->headers.get(), "X-Two"), "");
    // Null headers read like a missing name.
    EXPECT_EQ(headerFirst(nullptr, "X-One"), "");
}

} // namespace
} // namespace orvek::services
