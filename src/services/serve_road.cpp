// One request's road once its head and body are read: the router's choice, the job for the
// route's pipe and, on a connection's own thread, the wait on the job's reply pipe, both waits
// ended only by the server's stop; and the reply made of what language code filled.
#include "services/serve_road.h"

#include "kernel/format.h"
#include "services/content_sniff.h"
#include "services/http_in_req.h"
#include "services/http_listener.h"
#include "services/http_serve_job.h"

#include <strings.h>

namespace orvek::services {

namespace {

ReceivedRequest receive(std::string_view target, Exchange& x) {
    ReceivedRequest r;
    r.method = x.head.method;
    r.target = std::string(target);
    for (auto& [key, value] : x.head.fields)
        r.headers.add(key, std::move(value));
    r.host = x.head.host;
    r.remoteAddr = std::move(x.remoteAddr);
    r.body = std::move(x.body);
    return r;
}

Reply abandoned() {
    return Reply {.abandon = true};
}

// The job of a found route; a body that cannot be read is answered at once.
std::variant<Reply, Handover> makeJob(const HttpRoute& route, const MuxMatch& match,
    ReceivedRequest&& received, Ref<Pipe> replyPipe) {
    Outcome<Ref<HttpInReq>> req = newHttpInReqFromHTTPRequest(std::move(received));
    if (!req)
        return replyPlain(400, format("HttpInReq: read body: %s", req.error()->text()), false);
    for (const std::string& name : route.paramNames) {
        std::string value;
        for (const auto& [key, v] : match.params)
            if (key == name) value = v;
        req.value()->pathParams->set(name, Value::ofStr(value));
    }
    if (!replyPipe) replyPipe = newPipe(1);
    return Handover {route.requestPipe,
        makeRef<HttpServeJob>(req.value(), makeRef<HttpOutRes>(), std::move(replyPipe))};
}

// Hands the job over and waits for the answer. A closed request pipe abandons the exchange.
// The job goes whole to the handler, so that a handler that lets it go unanswered closes its
// reply pipe (http_serve_job.h).
Reply awaitJob(ServeState& s, Handover&& h, std::stop_token st) {
    const Ref<Pipe> reply = h.job->reply;
    const Ref<HttpOutRes> res = h.job->res;
    try {
        if (!h.requestPipe->push(Value::of(std::move(h.job)), st))
            return replyPlain(503, kStoppingText, true);
    } catch (const Fault&) {
        return abandoned();
    }
    Value answer;
    switch (reply->pull(answer, st)) {
    case QueueStatus::Ok:
        return replyOfJob(*res, true, s.stopping());
    case QueueStatus::Closed:
        return replyOfJob(*res, false, s.stopping());
    default:
        return replyPlain(503, kStoppingText, true);
    }
}

} // namespace

Reply flushHttpOutRes(HttpOutRes& res, bool close) {
    const int32_t status = res.statusOrDefault();
    if (status < 100 || status > 599)
        return replyPlain(500, format("HttpListener: invalid status %d", status), close);
    HttpHeader header;
    applyStringKeyValueListToHTTPHeader(header, *res.headers);
    for (const auto& [key, values] : header.byKey()) {
        if (!validHeaderFieldName(key))
            return replyPlain(500, format("HttpListener: invalid header name %q", key), close);
        for (const std::string& v : values)
            if (!validHeaderFieldValue(v))
                return replyPlain(
                    500, format("HttpListener: invalid value of header %q", key), close);
    }
    Reply r {static_cast<unsigned>(status), {}, res.takeBody(), close};
    // The framing is the server's: a length or chunks the program names would contradict it.
    for (const auto& [key, values] : header.byKey()) {
        if (key == "Content-Length" || key == "Transfer-Encoding") continue;
        // The connection's persistence is the server's too, but a program may ask to close it.
        if (key == "Connection") {
            for (const std::string& v : values)
                r.close = r.close || strcasecmp(v.c_str(), "close") == 0;
            continue;
        }
        for (const std::string& v : values)
            r.headers.emplace_back(key, v);
    }
    if (!header.has("Content-Type") && !r.body.empty()) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(r.body.data());
        r.headers.emplace_back(
            "Content-Type", std::string(sniffContentType({bytes, r.body.size()})));
    }
    return r;
}

Reply replyOfJob(HttpOutRes& res, bool answered, bool stopping) {
    if (!answered) return replyPlain(500, "HttpListener: reply pipe closed", stopping);
    return flushHttpOutRes(res, stopping);
}

Reply serveExchange(ServeState& s, Exchange& x, std::stop_token st) {
    std::variant<Reply, Handover> routed = routeExchange(s, x);
    if (Reply* r = std::get_if<Reply>(&routed)) return std::move(*r);
    return awaitJob(s, std::move(std::get<Handover>(routed)), std::move(st));
}

std::variant<Reply, Handover> routeExchange(ServeState& s, Exchange& x, Ref<Pipe> replyPipe) {
    const RequestHead& head = x.head;
    HttpListener::Routed routed = s.listener().routeRequest(head.method, head.host, head.target);
    const MuxMatch& m = routed.match;
    const bool close = s.stopping();
    switch (m.kind) {
    case MuxMatch::Kind::Found:
        return makeJob(
            *routed.route, m, receive(requestOriginForm(head.target), x), std::move(replyPipe));
    case MuxMatch::Kind::Redirect:
        return Reply {301, {{"Location", m.detail}}, {}, close};
    case MuxMatch::Kind::MethodNotAllowed:
        return Reply {405,
            {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"},
                {"Allow", m.detail}},
            "405 method not allowed\n", close};
    case MuxMatch::Kind::BadRequest:
        return replyPlain(400, m.detail, close);
    default:
        return replyPlain(404, "404 page not found", close);
    }
}

} // namespace orvek::services
