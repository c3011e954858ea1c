// The road of one request on its connection thread: routing, the router's own replies
// (redirects, 404, 405), the hand-over of the job to language code and the writing of its
// reply or of a plain-text error.
#pragma once

#include "services/http_server.h"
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

// Called once the whole body is in: the router's own reply, or the job for a found route,
// answering on the reply pipe given (a new one without).
std::variant<Reply, Handover> routeExchange(
    HttpServer& server, Exchange& x, Ref<Pipe> replyPipe = nullptr);

// The same, with the job handed over and its answer waited for on the calling thread: the
// reply, or an abandoned one (the connection closes without a reply).
Reply serveExchange(HttpServer& server, Exchange& x);

// The reply of a job whose reply pipe got a value (answered) or was closed.
Reply replyOfJob(const HttpServeJob& job, bool answered, bool stopping);

// A reply of the status with the text and a line feed, as text/plain with nosniff; close adds
// "Connection: close".
Reply replyPlain(unsigned status, std::string_view text, bool close);

// The reply language code filled: its headers, its status (0 is 200) and its body; a
// Content-Type derived from the body when none was given.
Reply flushHttpOutRes(const HttpOutRes& res, bool close);

} // namespace orvek::services
