// One request's road on its connection thread. The request's parts come from the daemon (raw
// target, headers, peer) and its body from our buffer; the job goes into the route's pipe and
// the thread waits on the job's own reply pipe, both waits ended only by the server's stop.
#include "services/serve_road.h"

#include "kernel/format.h"
#include "services/content_sniff.h"
#include "services/http_in_req.h"
#include "services/http_listener.h"
#include "services/http_serve_job.h"

#include <netdb.h>
#include <sys/socket.h>

namespace orvek::services {

namespace {

// The peer as "address:port", an IPv6 address in brackets.
std::string peerText(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return {};
    const sockaddr* sa = info->client_addr;
    const socklen_t len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    if (getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV)
        != 0)
        return {};
    if (sa->sa_family == AF_INET6) return std::string("[") + host + "]:" + serv;
    return std::string(host) + ":" + serv;
}

MHD_Result addHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<HttpHeader*>(cls)->add(key, value ? value : "");
    return MHD_YES;
}

ReceivedRequest receive(
    MHD_Connection* c, const char* method, std::string_view target, Exchange& x) {
    ReceivedRequest r;
    r.method = method;
    r.target = std::string(target);
    MHD_get_connection_values(c, MHD_HEADER_KIND, &addHeader, &r.headers);
    const char* host = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Host");
    r.host = host ? host : "";
    r.remoteAddr = peerText(c);
    r.body = std::move(x.body);
    return r;
}

// Queues a reply of the status with the body and the header pairs.
MHD_Result queueReply(MHD_Connection* c, unsigned status, std::string_view body,
    std::initializer_list<std::pair<const char*, std::string_view>> headers, bool close) {
    MHD_Response* r = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!r) return MHD_NO;
    for (const auto& [key, value] : headers)
        MHD_add_response_header(r, key, std::string(value).c_str());
    if (close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result ok = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return ok;
}

// Hands the job over and waits for the answer. A closed request pipe abandons the exchange.
MHD_Result serveRoute(HttpServer& s, const HttpRoute& route, const MuxMatch& match,
    MHD_Connection* c, ReceivedRequest&& received) {
    Outcome<Ref<HttpInReq>> req = newHttpInReqFromHTTPRequest(std::move(received));
    if (!req)
        return replyPlain(c, 400, format("HttpInReq: read body: %s", req.error()->text()), false);
    for (const std::string& name : route.paramNames) {
        std::string value;
        for (const auto& [key, v] : match.params)
            if (key == name) value = v;
        req.value()->pathParams->set(name, Value::ofStr(value));
    }
    auto res = makeRef<HttpOutRes>();
    Ref<Pipe> reply = newPipe(1);
    auto job = makeRef<HttpServeJob>(req.value(), res, reply);
    const std::stop_token st = s.cancelToken();
    try {
        if (!route.requestPipe->push(Value::of(job), st))
            return replyPlain(c, 503, kStoppingText, true);
    } catch (const Fault&) {
        return MHD_NO;
    }
    Value answer;
    switch (reply->pull(answer, st)) {
    case QueueStatus::Ok:
        return flushHttpOutRes(c, *res, s.stopping());
    case QueueStatus::Closed:
        return replyPlain(c, 500, "HttpListener: reply pipe closed", s.stopping());
    default:
        return replyPlain(c, 503, kStoppingText, true);
    }
}

} // namespace

MHD_Result replyPlain(MHD_Connection* c, unsigned status, std::string_view text, bool close) {
    std::string body(text);
    body.push_back('\n');
    return queueReply(c, status, body,
        {{MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8"},
            {"X-Content-Type-Options", "nosniff"}},
        close);
}

MHD_Result flushHttpOutRes(MHD_Connection* c, const HttpOutRes& res, bool close) {
    const int32_t status = res.statusOrDefault();
    if (status < 100 || status > 599)
        return replyPlain(c, 500, format("HttpListener: invalid status %d", status), close);
    HttpHeader header;
    applyStringKeyValueListToHTTPHeader(header, *res.headers);
    for (const auto& [key, values] : header.byKey()) {
        if (!validHeaderFieldName(key))
            return replyPlain(c, 500, format("HttpListener: invalid header name %q", key), close);
        for (const std::string& v : values)
            if (!validHeaderFieldValue(v))
                return replyPlain(
                    c, 500, format("HttpListener: invalid value of header %q", key), close);
    }
    MHD_Response* r = MHD_create_response_from_buffer(
        res.body.size(), const_cast<char*>(res.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!r) return MHD_NO;
    // The framing is the server's: a length or chunks the program names would contradict it.
    for (const auto& [key, values] : header.byKey()) {
        if (key == "Content-Length" || key == "Transfer-Encoding") continue;
        for (const std::string& v : values)
            MHD_add_response_header(r, key.c_str(), v.c_str());
    }
    if (!header.has("Content-Type") && !res.body.empty()) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(res.body.data());
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE,
            std::string(sniffContentType({bytes, res.body.size()})).c_str());
    }
    if (close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(status), r);
    MHD_destroy_response(r);
    return ok;
}

MHD_Result serveExchange(HttpServer& s, MHD_Connection* c, const char* method, Exchange& x) {
    const char* host = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Host");
    HttpListener::Routed routed = s.listener().routeRequest(method, host ? host : "", x.target);
    const MuxMatch& m = routed.match;
    const bool close = s.stopping();
    switch (m.kind) {
    case MuxMatch::Kind::Found:
        return serveRoute(
            s, *routed.route, m, c, receive(c, method, requestOriginForm(x.target), x));
    case MuxMatch::Kind::Redirect:
        return queueReply(c, 301, {}, {{MHD_HTTP_HEADER_LOCATION, m.detail}}, close);
    case MuxMatch::Kind::MethodNotAllowed:
        return queueReply(c, 405, "405 method not allowed\n",
            {{MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8"},
                {"X-Content-Type-Options", "nosniff"}, {MHD_HTTP_HEADER_ALLOW, m.detail}},
            close);
    case MuxMatch::Kind::BadRequest:
        return replyPlain(c, 400, m.detail, close);
    default:
        return replyPlain(c, 404, "404 page not found", close);
    }
}

} // namespace orvek::services
