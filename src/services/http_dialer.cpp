// The composition of a request into what the HTTP layer sends, the send, and the language type
// HttpDialer.
#include "services/http_dialer.h"

#include "collections/list_makers.h"
#include "kernel/arg_checks.h"
#include "kernel/builtin_catalog.h"
#include "kernel/run_loop.h"
#include "services/ascii_text.h"
#include "services/url_path.h"
#include "services/url_values.h"
#include "session/pipe.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <cctype>
#include <curl/curl.h>

namespace orvek::services {

namespace {

// Owns a parsed URL and the texts the parser hands out.
class ParsedUrl {
public:
    ParsedUrl()
        : h_(curl_url()) { }
    ~ParsedUrl() { curl_url_cleanup(h_); }
    ParsedUrl(const ParsedUrl&) = delete;
    ParsedUrl& operator=(const ParsedUrl&) = delete;

    CURLUcode set(CURLUPart part, const std::string& text, unsigned flags = 0) {
        return h_ ? curl_url_set(h_, part, text.c_str(), flags) : CURLUE_OUT_OF_MEMORY;
    }
    // The part's text; empty for an absent part.
    Outcome<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* text = nullptr;
        const CURLUcode rc = h_ ? curl_url_get(h_, part, &text, flags) : CURLUE_OUT_OF_MEMORY;
        if (rc == CURLUE_NO_QUERY || rc == CURLUE_NO_FRAGMENT) return std::string();
        if (rc != CURLUE_OK) return makeError(curl_url_strerror(rc));
        std::string out(text);
        curl_free(text);
        return out;
    }

private:
    CURLU* h_;
};

bool tokenMethod(std::string_view m) {
    if (m.empty()) return false;
    for (char ch : m) {
        const auto c = static_cast<unsigned char>(ch);
        const bool alnum
            = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos)
            return false;
    }
    return true;
}

// Steps 1 to 3: the address parsed as an absolute URL.
Error parseAddress(const HttpAddressParts& a, ParsedUrl& url) {
    if (a.host.empty()) return makeError("hostAddress.host is required");
    // The URL parser reads a C string: a NUL byte would cut the address short and send the
    // request to a host or port the program never named.
    for (const std::string* part : {&a.scheme, &a.host})
        if (part->find('\0') != std::string::npos)
            return errorf("invalid hostAddress: %q holds a NUL byte", *part);
    const std::string port = a.port != 0 ? ":" + std::to_string(a.port) : std::string();
    const std::string text
        = format("%s://%s%s", a.scheme.empty() ? "https" : lowerAscii(a.scheme), a.host, port);
    const CURLUcode rc = url.set(CURLUPART_URL, text, CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
    if (rc != CURLUE_OK) return errorf("invalid hostAddress: %w", makeError(curl_url_strerror(rc)));
    return nullptr;
}

// Step 4: the request's path below the URL's own, as a decoded path escaped anew.
Error composePath(const std::string& path, ParsedUrl& url) {
    const size_t start = path.find_first_not_of('/');
    if (start == std::string::npos) return nullptr;
    const std::string rest = path.substr(start);
    Outcome<std::string> own = url.get(CURLUPART_PATH, CURLU_URLDECODE);
    if (!own) return errorf("invalid hostAddress: %w", own.error());
    const std::string& cur = own.value();
    const std::string joined = cur.empty() || cur == "/" ? "/" + rest : joinPath(cur, rest);
    if (url.set(CURLUPART_PATH, escapePath(joined)) != CURLUE_OK)
        return errorf("invalid path %q", joined);
    return nullptr;
}

// Step 5: the query parameters after the URL's own, in the form encoding with sorted keys.
Error composeQuery(const StringKeyValueList& params, ParsedUrl& url) {
    if (params.len() == 0) return nullptr;
    Outcome<std::string> own = url.get(CURLUPART_QUERY);
    if (!own) return errorf("invalid hostAddress: %w", own.error());
    UrlValues values = parseQuery(own.value()).values;
    applyStringKeyValueListToURLValues(values, params);
    if (url.set(CURLUPART_QUERY, encodeValues(values)) != CURLUE_OK)
        return makeError("invalid query");
    return nullptr;
}

// The URL parser writes the escapes it makes in lower case; escapes are written in upper case,
// which means the same bytes to every reader.
void upperCaseEscapes(std::string& url) {
    for (size_t at = url.find('%'); at != std::string::npos && at + 2 < url.size();
         at = url.find('%', at + 1)) {
        if (!std::isxdigit(static_cast<unsigned char>(url[at + 1]))
            || !std::isxdigit(static_cast<unsigned char>(url[at + 2])))
            continue;
        for (size_t i = at + 1; i <= at + 2; i++)
            url[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(url[i])));
    }
}

// Step 8: what may not stand in a message is refused rather than sent.
Error checkHeader(const HttpHeader& header) {
    for (const auto& [key, values] : header.byKey()) {
        if (!validHeaderFieldName(key)) return errorf("invalid header field name %q", key);
        for (const std::string& v : values)
            if (!validHeaderFieldValue(v)) return errorf("invalid header field value for %q", key);
    }
    return nullptr;
}

// ( request -- response true ) or ( request -- text false )
void dialerSend(RunFrame& f, const TypeObjPair& p, int32_t) {
    if (!p.obj.as<HttpDialer>()) raisef("HttpDialer.send: receiver is %T, want HttpDialer", p.obj);
    ValueStack& ds = f.rp->dataStack;
    Ref<HttpReq> req = popObjectArg<HttpReq>(ds, "HttpDialer.send", "HttpReq");
    Outcome<Ref<HttpRes>> res = sendHttpReq(*req, f.advisoryTimeoutS(), runStopToken());
    if (res) {
        ds.push(Value::of(std::move(res).value()));
        ds.push(Value::ofBool(true));
    } else {
        ds.push(Value::ofStr(res.error()->text()));
        ds.push(Value::ofBool(false));
    }
}

// ( -- dialer )
void dialerNew(RunFrame& f, const TypeObjPair&, int32_t) {
    f.rp->dataStack.push(Value::of(makeRef<HttpDialer>()));
}

constexpr MemberRow kDialerMembers[] = {
    methodRow("send", dialerSend),
    classMethodRow("new", dialerNew),
};

} // namespace

Type* HttpDialer::orvekType() const {
    return builtinType(BuiltinType::HttpDialer);
}

Outcome<PreparedHttpReq> prepareRequest(const HttpReq& req) {
    // One copy of the fields, so that a pip changing the request meanwhile changes none of the
    // texts this send reads.
    const HttpReqFields fields = req.fields();
    ParsedUrl url;
    if (Error e = parseAddress(req.hostAddress->parts(), url)) return e;
    if (Error e = composePath(fields.path, url)) return e;
    if (Error e = composeQuery(*req.queryParams, url)) return e;
    PreparedHttpReq out;
    // 6. The method is chosen for this send only.
    out.method = !fields.method.empty() ? fields.method : fields.body ? "POST" : "GET";
    // 7. The request itself.
    if (!tokenMethod(out.method))
        return errorf("failed to create request: %w", errorf("invalid method %q", out.method));
    Outcome<std::string> text = url.get(CURLUPART_URL);
    if (!text) return errorf("failed to create request: %w", text.error());
    out.url = std::move(text).value();
    upperCaseEscapes(out.url);
    out.body = fields.body;
    // 8. and 9.
    applyStringKeyValueListToHTTPHeader(out.header, *req.headers);
    if (Error e = checkHeader(out.header)) return errorf("failed to create request: %w", e);
    out.timeoutS = fields.timeoutS > 0 ? fields.timeoutS : 0;
    return out;
}

Outcome<Ref<HttpRes>> sendHttpReq(HttpReq& req, int32_t advisoryTimeoutS, std::stop_token stop) {
    req.adoptTimeout(advisoryTimeoutS);
    Outcome<PreparedHttpReq> prepared = prepareRequest(req);
    if (!prepared) return prepared.error();
    // A body is one source read from where the last send left it: two sends reading it at once
    // would move one position from two threads.
    HttpBody::Claim claim(prepared.value().body.get());
    if (!claim.taken()) raise("HttpReq: one body sent by two sends at once");
    Outcome<HttpExchangeResult> done = performExchange(prepared.value(), std::move(stop));
    if (!done) return done.error();
    HttpExchangeResult r = std::move(done).value();
    Ref<ByteList> body = newByteListOf(std::move(r.body));
    return makeRef<HttpRes>(
        r.status, newStringKeyValueListFromHTTPHeader(r.header), std::move(body));
}

Ref<Type> createHttpDialerType(std::string_view name) {
    return withMembers(pointerRecordType<HttpDialer>(name), kDialerMembers);
}

} // namespace orvek::services
