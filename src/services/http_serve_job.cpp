// The language type HttpServeJob: three read-only properties.
#include "services/http_serve_job.h"

#include "kernel/builtin_catalog.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek::services {

namespace {

enum JobField : int32_t { kReq, kRes, kReply };

Value jobGet(const Value& recv, int32_t field) {
    auto* j = recv.as<HttpServeJob>();
    if (!j) raisef("HttpServeJob: receiver is %T, want HttpServeJob", recv);
    switch (field) {
    case kReq:
        return Value::of(j->req);
    case kRes:
        return Value::of(j->res);
    default:
        return Value::of(j->reply);
    }
}

constexpr MemberRow kJobMembers[] = {
    propertyRow("req", "HttpInReq", jobGet, nullptr, kReq),
    propertyRow("res", "HttpOutRes", jobGet, nullptr, kRes),
    propertyRow("reply", "Pipe", jobGet, nullptr, kReply),
};

} // namespace

// The last holder let go of the job: a handler that ended (a pip that died of a fault or of
// memory) or dropped it. A receiver still waiting is told the pipe closed; a server thread that
// pulls finds it closed, unless the answer waits in it.
HttpServeJob::~HttpServeJob() {
    if (replyReceiver) {
        if (reply->withdrawReceiver(replyReceiver)) replyReceiver->closed();
    } else if (reply->len() == 0) {
        reply->close();
    }
}

Type* HttpServeJob::orvekType() const {
    return builtinType(BuiltinType::HttpServeJob);
}

Ref<Type> createHttpServeJobType(std::string_view name) {
    return withMembers(pointerRecordType<HttpServeJob>(name), kJobMembers);
}

} // namespace orvek::services
