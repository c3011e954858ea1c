// The language type HttpOutRes: the status, the headers and the three body setters, which
// copy what they are given.
#include "services/http_out_res.h"

#include "collections/list_makers.h"
#include "kernel/arg_checks.h"
#include "kernel/builtin_catalog.h"
#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek::services {

namespace {

// Gives the property and method callbacks below their reply, or faults with the member's name and
// the type found.
HttpOutRes& outResOf(const Value& v, std::string_view member) {
    auto* r = v.as<HttpOutRes>();
    if (!r) raisef("%s: receiver is %T, want HttpOutRes", member, v);
    return *r;
}

enum OutResField : int32_t { kOutResStatus, kOutResHeaders };

Value outResGet(const Value& recv, int32_t field) {
    const HttpOutRes& r = outResOf(recv, "HttpOutRes");
    // This is the stored status, so a program that set none reads 0 although statusOrDefault gives
    // 200 for the reply.
    if (field == kOutResStatus) return Value::ofInt(r.status());
    return Value::of(r.headers);
}

// The property type has coerced the value already.
void outResSet(const Value& recv, const Value& v, int32_t) {
    // The field is ignored because only the status row carries this setter; a second settable
    // property would need a switch here.
    outResOf(recv, "HttpOutRes").setStatus(v.asInt());
}

// ( text -- )
void outResBodyFromString(RunFrame& f, const TypeObjPair& p, int32_t) {
    HttpOutRes& r = outResOf(p.obj, "HttpOutRes.setBodyFromString");
    r.setBody(popStringArg(f.rp->dataStack, "HttpOutRes.setBodyFromString"));
}

// ( bytes -- )
void outResBodyFromBytes(RunFrame& f, const TypeObjPair& p, int32_t) {
    HttpOutRes& r = outResOf(p.obj, "HttpOutRes.setBodyFromBytes");
    Ref<ByteList> bytes
        = popObjectArg<ByteList>(f.rp->dataStack, "HttpOutRes.setBodyFromBytes", "ByteList");
    // The bytes are copied inside withItems, so later changes to the list do not reach the reply.
    // Building from the range keeps zero bytes.
    r.setBody(bytes->withItems(
        [](const std::vector<uint8_t>& items) { return std::string(items.begin(), items.end()); }));
}

// Goes through setBody with an empty string, so clearing takes the same guard as setting.
void outResClearBody(RunFrame&, const TypeObjPair& p, int32_t) {
    outResOf(p.obj, "HttpOutRes.clearBody").setBody({});
}

// headers has no setter: the program edits the one list made with the reply, and the reference to
// it stays fixed.
constexpr MemberRow kOutResMembers[] = {
    propertyRow("status", "Int", outResGet, outResSet, kOutResStatus),
    propertyRow("headers", "StringKeyValueList", outResGet, nullptr, kOutResHeaders),
    methodRow("setBodyFromString", outResBodyFromString),
    methodRow("setBodyFromBytes", outResBodyFromBytes),
    methodRow("clearBody", outResClearBody),
};

} // namespace

HttpOutRes::HttpOutRes()
    : headers(newStringKeyValueListWithCapacity(0)) { }

Type* HttpOutRes::orvekType() const {
    return builtinType(BuiltinType::HttpOutRes);
}

Ref<Type> createHttpOutResType(std::string_view name) {
    return withMembers(pointerRecordType<HttpOutRes>(name), kOutResMembers);
}

} // namespace orvek::services
