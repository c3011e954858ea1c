// HttpServeJob: what a route hands to language code for one request: the request, the reply
// to fill and the one-slot pipe to answer on. A job let go unanswered closes its reply pipe for
// the server, which then answers 500 instead of waiting for a reply that cannot come.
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
    ~HttpServeJob() override;

    const Ref<HttpInReq> req;
    const Ref<HttpOutRes> res;
    const Ref<Pipe> reply;
    // The receiver the server set on the reply pipe, when it waits that way rather than by a
    // pull; set before the job is handed over.
    PipeReceiver* replyReceiver = nullptr;

    std::string hostTypeName() const override { return "HttpServeJob"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

Ref<Type> createHttpServeJobType(std::string_view name);

} // namespace orvek::services
