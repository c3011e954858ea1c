// HttpServeJob: what a route hands to language code for one request: the request, the reply
// to fill and the one-slot pipe to answer on.
#pragma once

#include "services/http_in_req.h"
#include "services/http_out_res.h"
#include "session/pipe.h"

namespace orvek::services {

class HttpServeJob final : public Object {
public:
    HttpServeJob(Ref<HttpInReq> request, Ref<HttpOutRes> response, Ref<Pipe> replyPipe)
        : req(std::move(request))
        , res(std::move(response))
        , reply(std::move(replyPipe)) { }

    const Ref<HttpInReq> req;
    const Ref<HttpOutRes> res;
    const Ref<Pipe> reply;

    std::string hostTypeName() const override { return "HttpServeJob"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

Ref<Type> createHttpServeJobType(std::string_view name);

} // namespace orvek::services
