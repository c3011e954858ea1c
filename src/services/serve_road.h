// The road of one request once its head and body are read, on the event loop or a connection
// thread: routing, the router's own replies (redirects, 404, 405), the job for language code
// and, on a connection thread, the wait for its answer; and the reply made of what language
// code filled or of a plain-text error.
#pragma once

#include "services/http_framing.h"
#include "services/serve_state.h"
#include "session/pipe.h"

#include <variant>

namespace orvek::services {

class HttpOutRes;
class HttpServeJob;

// A request for a route: the job to put into the route's pipe, for language code to answer on
// the job's reply pipe.
struct Handover {
    Ref<Pipe> requestPipe;
    Ref<HttpServeJob> job;
};

// One request from its head to its end.
struct Exchange {
    RequestHead head;
    std::string remoteAddr;
    std::vector<uint8_t> body;
};

// Called once the whole body is in: the router's own reply, or the job for a found route,
// answering on the reply pipe given (a new one without).
std::variant<Reply, Handover> routeExchange(
    ServeState& state, Exchange& x, Ref<Pipe> replyPipe = nullptr);

// The same, with the job handed over and its answer waited for on the calling thread until the
// token stops: the reply, or an abandoned one (the connection closes without a reply).
Reply serveExchange(ServeState& state, Exchange& x, std::stop_token st);

// The reply of a job, made of the reply it filled, once its reply pipe got a value (answered)
// or was closed.
Reply replyOfJob(HttpOutRes& res, bool answered, bool stopping);

// The reply language code filled: its headers, its status (0 is 200) and its body; a
// Content-Type derived from the body when none was given. The body is taken from the reply.
Reply flushHttpOutRes(HttpOutRes& res, bool close);

} // namespace orvek::services
