// The road of one request on its connection thread: routing, the router's own replies
// (redirects, 404, 405), the hand-over of the job to language code and the writing of its
// reply or of a plain-text error.
#pragma once

#include "services/http_server.h"

#include <microhttpd.h>

namespace orvek::services {

class HttpOutRes;

// Called once the whole body is in; queues the reply, or gives MHD_NO to close the
// connection without one (an abandoned exchange).
MHD_Result serveExchange(HttpServer& server, MHD_Connection* c, const char* method, Exchange& x);

// A reply of the status with the text and a line feed, as text/plain with nosniff; close adds
// "Connection: close".
MHD_Result replyPlain(MHD_Connection* c, unsigned status, std::string_view text, bool close);

// Writes the reply language code filled: its headers, its status (0 is 200) and its body; a
// Content-Type derived from the body when none was given.
MHD_Result flushHttpOutRes(MHD_Connection* c, const HttpOutRes& res, bool close);

} // namespace orvek::services
