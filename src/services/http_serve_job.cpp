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

Type* HttpServeJob::orvekType() const {
    return builtinType(BuiltinType::HttpServeJob);
}

Ref<Type> createHttpServeJobType(std::string_view name) {
    return withMembers(pointerRecordType<HttpServeJob>(name), kJobMembers);
}

} // namespace orvek::services
