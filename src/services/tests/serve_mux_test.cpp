// The listener's router without a server: which patterns it refuses and why, which route a
// request reaches with what wildcard values, and its own answers (redirects, 404, 405, 400);
// beside it the wildcard names of a pattern and the guessed Content-Type of a reply body.
#include "services/content_sniff.h"
#include "services/serve_mux.h"

#include <gtest/gtest.h>

namespace orvek::services {
namespace {

struct RegisterCase {
    std::vector<const char*> patterns;
    // The text of the last registration's error, or "" when it is taken.
    const char* error;
};

TEST(ServeMux, RefusesMalformedAndConflictingPatterns) {
    const RegisterCase cases[] = {
        {{"GET /a", "GET /a"}, "pattern \"GET /a\" is already registered"},
        {{"/a/{x}", "/a/{y}"}, "pattern \"/a/{y}\" matches the same requests as \"/a/{x}\""},
        {{"GET /a/{x}", "/{y}/b"},
            "pattern \"/{y}/b\" conflicts with \"GET /a/{x}\": both match some requests and "
            "neither is more specific"},
        {{"example.com/", "/a"},
            "pattern \"/a\" conflicts with \"example.com/\": both match some requests and neither "
            "is more specific"},
        {{"/a/{x}/{x}"}, "bad pattern \"/a/{x}/{x}\": wildcard \"x\" is repeated"},
        {{"/a/{$}/b"}, "bad pattern \"/a/{$}/b\": {$} only ends a path"},
        {{"/a/{p...}/b"}, "bad pattern \"/a/{p...}/b\": {...} only ends a path"},
        {{"/a/{x}y"}, "bad pattern \"/a/{x}y\": a wildcard must be a whole segment"},
        {{"/a/x{y}"}, "bad pattern \"/a/x{y}\": a wildcard must be a whole segment"},
        {{"/{1x}"}, "bad pattern \"/{1x}\": bad wildcard name \"1x\""},
        {{"/{}"}, "bad pattern \"/{}\": bad wildcard name \"\""},
        {{"GET"}, "bad pattern \"GET\": missing path"},
        {{"GET  /a"}, "bad pattern \"GET  /a\": unexpected space"},
        {{"G(T /a"}, "bad pattern \"G(T /a\": bad method"},
        {{"/a//b"}, "bad pattern \"/a//b\": empty path segment"},
        {{"/a/../b"}, "bad pattern \"/a/../b\": path is not clean"},
        {{"/a%zz"}, "bad pattern \"/a%zz\": invalid URL escape \"%zz\""},
        // A method or a host narrows a pattern only where its path is no wider.
        {{"GET /", "/static/"},
            "pattern \"/static/\" conflicts with \"GET /\": both match some requests and "
            "neither is more specific"},
        // Narrower patterns beside wider ones, methods and hosts apart: all taken.
        {{"/", "/a/", "/a/{x}", "/a/b", "GET /a/b", "HEAD /a/b", "POST /a/b", "/a/{$}",
             "/files/{p...}", "GET /files/{p...}"},
            ""},
    };
    for (const RegisterCase& c : cases) {
        ServeMux mux;
        Error last;
        for (size_t i = 0; i < c.patterns.size(); i++)
            last = mux.add(c.patterns[i], static_cast<int32_t>(i));
        EXPECT_EQ(last ? last->text() : "", c.error) << c.patterns.back();
    }
}

struct RouteCase {
    const char* method;
    const char* host;
    const char* target;
    MuxMatch::Kind kind;
    // The pattern that won (Found), or the match's detail.
    const char* want;
    std::vector<std::pair<std::string, std::string>> params;
};

TEST(ServeMux, RoutesToTheNarrowestPattern) {
    const char* patterns[] = {"GET /users/{id}", "GET /hello/{name}", "/files/{path...}",
        "/static/", "GET /only/{$}", "/", "POST /items/{id}", "GET /items/{id}",
        "GET /items/special", "GET api.example/v/{id}", "DELETE /x/{a}/{b}"};
    ServeMux mux;
    for (size_t i = 0; i < std::size(patterns); i++)
        ASSERT_FALSE(mux.add(patterns[i], static_cast<int32_t>(i))) << patterns[i];
    using K = MuxMatch::Kind;
    const RouteCase cases[] = {
        {"GET", "h", "/users/a%20b", K::Found, "GET /users/{id}", {{"id", "a b"}}},
        {"GET", "h", "/users/a%2Fb?x=1", K::Found, "GET /users/{id}", {{"id", "a/b"}}},
        {"HEAD", "h", "/hello/x", K::Found, "GET /hello/{name}", {{"name", "x"}}},
        {"PUT", "h", "/files/a/b/c", K::Found, "/files/{path...}", {{"path", "a/b/c"}}},
        {"GET", "h", "/files/", K::Found, "/files/{path...}", {{"path", ""}}},
        {"GET", "h", "/static/css/x.css", K::Found, "/static/", {}},
        {"GET", "h", "/only/", K::Found, "GET /only/{$}", {}},
        {"GET", "h", "/only/more", K::Found, "/", {}},
        {"PATCH", "h", "/nowhere", K::Found, "/", {}},
        {"GET", "h", "/items/7", K::Found, "GET /items/{id}", {{"id", "7"}}},
        {"POST", "h", "/items/7", K::Found, "POST /items/{id}", {{"id", "7"}}},
        {"GET", "h", "/items/special", K::Found, "GET /items/special", {}},
        {"POST", "h", "/items/special", K::Found, "POST /items/{id}", {{"id", "special"}}},
        {"GET", "API.example:8080", "/v/7", K::Found, "GET api.example/v/{id}", {{"id", "7"}}},
        {"GET", "other.example", "/v/7", K::Found, "/", {}},
        {"GET", "h", "http://other/items/8", K::Found, "GET /items/{id}", {{"id", "8"}}},
        {"DELETE", "h", "/x/1/2", K::Found, "DELETE /x/{a}/{b}", {{"a", "1"}, {"b", "2"}}},
        {"GET", "h", "//items/7", K::Redirect, "/items/7", {}},
        {"GET", "h", "/a/./b/../c?q=1", K::Redirect, "/a/c?q=1", {}},
        {"GET", "h", "/files", K::Redirect, "/files/", {}},
        {"GET", "h", "/static?v=2", K::Redirect, "/static/?v=2", {}},
        {"GET", "h", "/users/%zz", K::BadRequest, "invalid URL escape \"%zz\"", {}},
        {"OPTIONS", "h", "*", K::BadRequest, "malformed request target", {}},
    };
    for (const RouteCase& c : cases) {
        MuxMatch m = mux.route(c.method, c.host, c.target);
        EXPECT_EQ(m.kind, c.kind) << c.method << " " << c.target;
        if (m.kind == K::Found) {
            EXPECT_STREQ(patterns[m.key], c.want) << c.target;
            EXPECT_EQ(m.params, c.params) << c.target;
        } else {
            EXPECT_EQ(m.detail, c.want) << c.target;
        }
    }
}

TEST(ServeMux, AnswersNotFoundAndNotAllowed) {
    ServeMux mux;
    ASSERT_FALSE(mux.add("GET /items/{id}", 0));
    ASSERT_FALSE(mux.add("PUT /items/{id}", 1));
    ASSERT_FALSE(mux.add("GET /hello/{name}", 2));
    MuxMatch post = mux.route("POST", "h", "/items/7");
    EXPECT_EQ(post.kind, MuxMatch::Kind::MethodNotAllowed);
    EXPECT_EQ(post.detail, "GET, HEAD, PUT");
    EXPECT_EQ(mux.route("GET", "h", "/nothing").kind, MuxMatch::Kind::NotFound);
    // A wildcard takes no empty segment, and a plain path no trailing "/".
    EXPECT_EQ(mux.route("GET", "h", "/hello/").kind, MuxMatch::Kind::NotFound);
    EXPECT_EQ(mux.route("GET", "h", "/items/7/").kind, MuxMatch::Kind::NotFound);
}

TEST(ServeMux, NamesTheWildcardsOfAnyPattern) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"GET /files/{dir}/{path...}", {"dir", "path"}},
        {"/{$}", {}},
        {"/a/{}/{x}", {"x"}},
        {"/{...}/{y", {}},
        {"/{a}/{b", {"a"}},
    };
    for (const auto& [pattern, names] : cases)
        EXPECT_EQ(serveMuxPathParamNames(pattern), names) << pattern;
}

TEST(ContentSniff, GuessesFromTheFirstBytes) {
    using namespace std::string_literals;
    const std::pair<std::string, const char*> cases[] = {
        {"hi", "text/plain; charset=utf-8"},
        {" \n<!DOCTYPE html><p>", "text/html; charset=utf-8"},
        {"<p>x", "text/html; charset=utf-8"},
        {"<pre>x", "text/plain; charset=utf-8"},
        {"<?xml version", "text/xml; charset=utf-8"},
        {"%PDF-1.7", "application/pdf"},
        {"\x89PNG\r\n\x1a\n....", "image/png"},
        {"GIF89a..", "image/gif"},
        {"\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
        {"\x1F\x8B\x08\0"s, "application/x-gzip"},
        {"PK\x03\x04zz", "application/zip"},
        {"\0asm\x01\0\0\0"s, "application/wasm"},
        {"\0\0\0\x18"
         "ftypmp42\0\0\0\0mp41isom"s,
            "video/mp4"},
        {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
        {"ab\x01"
         "cd",
            "application/octet-stream"},
        {std::string(600, 'a') + '\x01', "text/plain; charset=utf-8"},
    };
    for (const auto& [body, want] : cases) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
        EXPECT_EQ(sniffContentType({bytes, body.size()}), want) << body.substr(0, 16);
    }
}

} // namespace
} // namespace orvek::services
