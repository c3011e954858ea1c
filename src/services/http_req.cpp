// The language type HttpReq: its fields, the four body setters, clearBody, appendPathFromList
// and the class method new.
#include "services/http_req.h"

#include "collections/list_makers.h"
#include "kernel/arg_checks.h"
#include "kernel/builtin_catalog.h"
#include "kernel/run_loop.h"
#include "services/url_path.h"
#include "text/stream_providers.h"
#include "text/text_stream.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek::services {

namespace {

// Shared by the callbacks that take a request as receiver; the member text becomes the start of
// the fault.
HttpReq& reqOf(const Value& v, std::string_view member) {
    auto* r = v.as<HttpReq>();
    if (!r) raisef("%s: receiver is %T, want HttpReq", member, v);
    return *r;
}

// These are the sub-codes of the property rows. Two functions lean on them by default case: reqGet
// takes what is left as kReqHeaders, reqSet as kReqPath.
enum ReqField : int32_t {
    kReqTimeoutS,
    kReqHostAddress,
    kReqMethod,
    kReqPath,
    kReqQueryParams,
    kReqHeaders
};

Value reqGet(const Value& recv, int32_t field) {
    // Each call of fields() copies all the replaceable fields under the request's guard, so a text
    // read here cannot be freed by a setter in another task. The address and the lists need no
    // such copy, as their references never change.
    const HttpReq& r = reqOf(recv, "HttpReq");
    switch (field) {
    case kReqTimeoutS:
        return Value::ofInt(r.fields().timeoutS);
    case kReqHostAddress:
        return Value::of(r.hostAddress);
    case kReqMethod:
        return Value::ofStr(r.fields().method);
    case kReqPath:
        return Value::ofStr(r.fields().path);
    case kReqQueryParams:
        return Value::of(r.queryParams);
    default:
        return Value::of(r.headers);
    }
}

// The property types have coerced the value already.
void reqSet(const Value& recv, const Value& v, int32_t field) {
    // Only timeoutS, method and path carry this setter, so the default case is the path. A new
    // settable property needs its own case, or it would overwrite the path.
    HttpReq& r = reqOf(recv, "HttpReq");
    switch (field) {
    case kReqTimeoutS:
        r.setTimeoutS(v.asInt());
        return;
    case kReqMethod:
        r.setMethod(std::string(v.asStr()));
        return;
    default:
        r.setPath(std::string(v.asStr()));
        return;
    }
}

// ( text -- )
void reqSetBodyFromString(RunFrame& f, const TypeObjPair& p, int32_t) {
    HttpReq& r = reqOf(p.obj, "HttpReq.setBodyFromString");
    r.setBody(newStringBody(popStringArg(f.rp->dataStack, "HttpReq.setBodyFromString")));
}

// ( bytes -- )
void reqSetBodyFromBytes(RunFrame& f, const TypeObjPair& p, int32_t) {
    HttpReq& r = reqOf(p.obj, "HttpReq.setBodyFromBytes");
    r.setBody(newBytesBody(
        popObjectArg<ByteList>(f.rp->dataStack, "HttpReq.setBodyFromBytes", "ByteList")));
}

// ( reader -- ): the sub-code tells a TextRead (0) from a ByteRead (1). None is refused with
// the setter's nil message, another value as a mismatch.
void reqSetBodyFromStream(RunFrame& f, const TypeObjPair& p, int32_t subCode) {
    // One function serves both reader kinds; the flag picks the member name, the capability test
    // and the adapter, which must all agree.
    const bool text = subCode == 0;
    const std::string_view member
        = text ? "HttpReq.setBodyFromTextRead" : "HttpReq.setBodyFromByteRead";
    HttpReq& r = reqOf(p.obj, member);
    Value v = f.rp->dataStack.pop();
    // Null is tested before the object is looked at, so that it gets the nil message and not the
    // mismatch below.
    if (v.isNull()) {
        raise(text ? "HttpReq.SetBodyFromTextRead: nil TextRead"
                   : "HttpReq.SetBodyFromByteRead: nil ByteRead");
    }
    Object* o = v.asObject();
    // A value that is not an object leaves o null, which the first test catches before either
    // capability is asked for.
    const bool offers = o && (text ? o->asTextRead() != nullptr : asByteRead(o) != nullptr);
    if (!offers) raiseArgMismatch(member, text ? "TextRead" : "ByteRead", v);
    Outcome<std::shared_ptr<ByteSource>> reader
        = text ? newReaderFromTextRead(Ref<Object>(o)) : newReaderFromByteRead(Ref<Object>(o));
    // The value is of the right kind by now, so an error here comes from making the reader and is
    // raised with its own text.
    if (!reader) raise(reader.error());
    // The body is replaced last, so any fault above leaves the request with the body it had.
    r.setBody(newStreamBody(std::move(reader).value()));
}

void reqClearBody(RunFrame&, const TypeObjPair& p, int32_t) {
    // A null body means none, which also matters for an empty method: the next send then chooses
    // GET instead of POST.
    reqOf(p.obj, "HttpReq.clearBody").setBody(nullptr);
}

// ( list -- )
void reqAppendPathFromList(RunFrame& f, const TypeObjPair& p, int32_t) {
    HttpReq& r = reqOf(p.obj, "HttpReq.appendPathFromList");
    Ref<AnyList> list
        = popObjectArg<AnyList>(f.rp->dataStack, "HttpReq.appendPathFromList", "List");
    appendPathFromList(r, *list);
}

// ( -- request )
void reqNew(RunFrame& f, const TypeObjPair&, int32_t) {
    f.rp->dataStack.push(Value::of(newHttpReq()));
}

// A null setter marks the address and the two lists as read-only references whose contents the
// program edits. The 0 and 1 on the stream setters choose TextRead and ByteRead.
constexpr MemberRow kReqMembers[] = {
    propertyRow("timeoutS", "Int", reqGet, reqSet, kReqTimeoutS),
    propertyRow("hostAddress", "HttpAddress", reqGet, nullptr, kReqHostAddress),
    propertyRow("method", "String", reqGet, reqSet, kReqMethod),
    propertyRow("path", "String", reqGet, reqSet, kReqPath),
    propertyRow("queryParams", "StringKeyValueList", reqGet, nullptr, kReqQueryParams),
    propertyRow("headers", "StringKeyValueList", reqGet, nullptr, kReqHeaders),
    methodRow("setBodyFromString", reqSetBodyFromString),
    methodRow("setBodyFromBytes", reqSetBodyFromBytes),
    methodRow("setBodyFromTextRead", reqSetBodyFromStream, 0),
    methodRow("setBodyFromByteRead", reqSetBodyFromStream, 1),
    methodRow("clearBody", reqClearBody),
    methodRow("appendPathFromList", reqAppendPathFromList),
    classMethodRow("new", reqNew),
};

} // namespace

// The three objects are made here because their const references cannot be set later; a request
// therefore never lacks an address or a list.
HttpReq::HttpReq()
    : hostAddress(makeRef<HttpAddress>())
    , queryParams(newStringKeyValueListWithCapacity(0))
    , headers(newStringKeyValueListWithCapacity(0)) { }

Type* HttpReq::orvekType() const {
    return builtinType(BuiltinType::HttpReq);
}

Ref<HttpReq> newHttpReq() {
    return makeRef<HttpReq>();
}

// No other type is converted, so a wrong item faults instead of putting some printed form into the
// path. The Int 42 gives "42".
std::string coercePathSegment(const Value& v) {
    if (v.isStr()) return std::string(v.asStr());
    if (v.isInt()) return std::to_string(v.asInt());
    if (v.isUint()) return std::to_string(v.asUint());
    raisef("coercePathSegment: expected String, Int, or Uint, got %T", v);
}

void HttpReq::appendPath(const std::string& segment) {
    // The guard spans both the reading of the old path and the storing of the new one. Were they
    // separate steps, two tasks appending at once could lose a segment.
    ShareGuard g(mu_);
    std::string joined = joinPath(f_.path, segment);
    f_.path.swap(joined);
}

void appendPathFromList(HttpReq& req, const AnyList& list) {
    // The loop runs over a copy, so the list may change meanwhile. The guard is taken for each
    // item and not for the whole list, so another task's segment can land between two of these.
    // With "a" and 5 the path gains "a", then "5".
    for (const Value& item : list.itemsCopy())
        req.appendPath(coercePathSegment(item));
}

Ref<Type> createHttpReqType(std::string_view name) {
    return withMembers(pointerRecordType<HttpReq>(name), kReqMembers);
}

} // namespace orvek::services
