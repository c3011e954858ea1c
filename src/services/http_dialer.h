// HttpDialer: the stateless sender of requests. PrepareRequest composes a request into a URL,
// a method, a header set and a time limit; Send prepares and performs the exchange on the
// calling thread.
#pragma once

#include "services/http_exchange.h"
#include "services/http_req.h"
#include "services/http_res.h"

#include <stop_token>

namespace orvek::services {

class HttpDialer final : public Object {
public:
    std::string hostTypeName() const override { return "HttpDialer"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

// The composition, step by step; the first failure is the result.
Outcome<PreparedHttpReq> prepareRequest(const HttpReq& req);

// Takes the advisory time-out into a time-out of 0 (kept for later sends), prepares, performs
// and makes the response; any status is a response.
Outcome<Ref<HttpRes>> sendHttpReq(HttpReq& req, int32_t advisoryTimeoutS, std::stop_token stop);

Ref<Type> createHttpDialerType(std::string_view name);

} // namespace orvek::services
