// One exchange with a web server through the HTTP layer, on the calling thread: a prepared
// request in, the status, the headers of the last response and the whole body out. A stop of
// the given token (a break of the calling run) ends it at once.
#pragma once

#include "kernel/error.h"
#include "services/http_body.h"
#include "services/http_header.h"

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace orvek::services {

// A request composed for one send (PrepareRequest), dropped after it.
struct PreparedHttpReq {
    // The parsed and completed URL's text form.
    std::string url;
    std::string method;
    // None for no body.
    std::shared_ptr<HttpBody> body;
    HttpHeader header;
    // The client's total limit over connecting, redirects and the body: seconds above 0, none
    // otherwise.
    int32_t timeoutS = 0;
};

struct HttpExchangeResult {
    int32_t status = 0;
    HttpHeader header;
    std::vector<uint8_t> body;
};

// A larger response body ends the send.
inline constexpr size_t kMaxResponseBody = size_t {256} << 20;

// The client's defaults: at most 10 redirects, http and https only, gzip asked for and decoded
// when the request names no Accept-Encoding (the decoded response then loses its
// Content-Encoding and Content-Length), proxies from the environment, peers checked against the
// system's roots or the file SSL_CERT_FILE names, "orvek-pi/<version>" as the user agent unless
// the request gives one. Authorization and Cookie never follow a redirect to another host, port
// or scheme. Failures come back as the HTTP layer's text; one after the response's headers
// came is "failed to read response body: %w".
Outcome<HttpExchangeResult> performExchange(const PreparedHttpReq& req, std::stop_token stop);

} // namespace orvek::services
