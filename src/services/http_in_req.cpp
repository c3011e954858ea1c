// The language type HttpInReq and the building of one from a received request.
#include "services/http_in_req.h"

#include "collections/list_makers.h"
#include "kernel/builtin_catalog.h"
#include "kernel/run_loop.h"
#include "services/url_values.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <strings.h>

namespace orvek::services {

namespace {

// Builds the language's request object from a received request and serves its members.
// newHttpInReqFromHTTPRequest splits and decodes the target and moves the rest in.
// createHttpInReqType ties the type to kInReqMembers, whose properties go through inReqGet by
// field number and whose methods push their results on the run's data stack. Both get their
// receiver from this check, which raises an error naming the member when the value is something
// else.
HttpInReq& inReqOf(const Value& v, std::string_view member) {
    auto* r = v.as<HttpInReq>();
    if (!r) raisef("%s: receiver is %T, want HttpInReq", member, v);
    return *r;
}

// Ties each property row of kInReqMembers to its case in inReqGet. The getter's default answers
// with the remote address, so a field added here without a case of its own would return that.
enum InReqField : int32_t {
    kInReqMethod,
    kInReqPath,
    kInReqPathParams,
    kInReqQueryParams,
    kInReqHeaders,
    kInReqHost,
    kInReqRemote
};

Value inReqGet(const Value& recv, int32_t field) {
    const HttpInReq& r = inReqOf(recv, "HttpInReq");
    switch (field) {
    case kInReqMethod:
        return Value::ofStr(r.method);
    case kInReqPath:
        return Value::ofStr(r.path);
    case kInReqPathParams:
        return Value::of(r.pathParams);
    case kInReqQueryParams:
        return Value::of(r.queryParams);
    case kInReqHeaders:
        return Value::of(r.headers);
    case kInReqHost:
        return Value::ofStr(r.host);
    default:
        return Value::ofStr(r.remoteAddr);
    }
}

// ( -- bytes )
void inReqBodyAsBytes(RunFrame& f, const TypeObjPair& p, int32_t) {
    f.rp->dataStack.push(Value::of(inReqOf(p.obj, "HttpInReq.getBodyAsBytes").body));
}

// ( -- text )
void inReqBodyAsString(RunFrame& f, const TypeObjPair& p, int32_t) {
    const ByteList& body = *inReqOf(p.obj, "HttpInReq.getBodyAsString").body;
    // The text is made inside the callback, while the list's items are at hand, and takes the
    // bytes as they are, with no look at the Content-Type or a charset.
    f.rp->dataStack.push(body.withItems([](const std::vector<uint8_t>& items) {
        return Value::ofStr(
            std::string_view(reinterpret_cast<const char*>(items.data()), items.size()));
    }));
}

// ( -- list true ) or ( -- text false )
void inReqFormParams(RunFrame& f, const TypeObjPair& p, int32_t) {
    // A form that cannot be read is a result for the language code, not a raised error. The flag
    // is pushed last, so it is on top and tells what lies under it.
    Outcome<Ref<StringKeyValueList>> form
        = inReqOf(p.obj, "HttpInReq.getFormParams").getFormParams();
    ValueStack& ds = f.rp->dataStack;
    if (form) {
        ds.push(Value::of(form.value()));
        ds.push(Value::ofBool(true));
    } else {
        ds.push(Value::ofStr(form.error()->text()));
        ds.push(Value::ofBool(false));
    }
}

constexpr MemberRow kInReqMembers[] = {
    propertyRow("method", "String", inReqGet, nullptr, kInReqMethod),
    propertyRow("path", "String", inReqGet, nullptr, kInReqPath),
    propertyRow("pathParams", "DynamicObject", inReqGet, nullptr, kInReqPathParams),
    propertyRow("queryParams", "DynamicObject", inReqGet, nullptr, kInReqQueryParams),
    propertyRow("headers", "StringKeyValueList", inReqGet, nullptr, kInReqHeaders),
    propertyRow("host", "String", inReqGet, nullptr, kInReqHost),
    propertyRow("remoteAddr", "String", inReqGet, nullptr, kInReqRemote),
    methodRow("getBodyAsBytes", inReqBodyAsBytes),
    methodRow("getBodyAsString", inReqBodyAsString),
    methodRow("getFormParams", inReqFormParams),
};

// One field per key with its first value; a record field cannot have the empty name, so that
// key is left out.
Ref<DynamicObject> firstValues(const UrlValues& values) {
    Ref<DynamicObject> o = newDynamicObject();
    for (const auto& [key, vals] : values)
        if (!key.empty() && !vals.empty()) o->set(key, Value::ofStr(vals.front()));
    return o;
}

} // namespace

HttpInReq::HttpInReq(std::string m, std::string p, Ref<DynamicObject> q, Ref<StringKeyValueList> h,
    std::string hostText, std::string remote, Ref<ByteList> b)
    : method(std::move(m))
    , path(std::move(p))
    , pathParams(newDynamicObject())
    , queryParams(std::move(q))
    , headers(std::move(h))
    , host(std::move(hostText))
    , remoteAddr(std::move(remote))
    , body(std::move(b)) { }

Outcome<Ref<StringKeyValueList>> HttpInReq::getFormParams() const {
    std::string type = headerFirst(headers.get(), "Content-Type");
    for (char& c : type)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A request without a Content-Type is let through. Searching the lowered text, not comparing
    // it whole, accepts parameters too: "Application/X-WWW-Form-Urlencoded; charset=UTF-8" passes.
    if (!type.empty() && type.find("application/x-www-form-urlencoded") == std::string::npos)
        return makeError("HttpInReq.getFormParams: Content-Type is not "
                         "application/x-www-form-urlencoded");
    // Copies the bytes out, so that the parsing runs after withItems has returned.
    const std::string text = body->withItems(
        [](const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); });
    ParsedValues parsed = parseQuery(text);
    // One piece that does not decode fails the whole form, unlike the query of the target, where
    // such an error is ignored.
    if (parsed.firstError) return parsed.firstError;
    Ref<StringKeyValueList> list
        = newStringKeyValueListWithCapacity(static_cast<int32_t>(parsed.values.size()));
    for (const auto& [key, vals] : parsed.values)
        list->append(TextPair {Value::ofStr(key), Value::ofStr(vals.front())});
    return list;
}

Type* HttpInReq::orvekType() const {
    return builtinType(BuiltinType::HttpInReq);
}

Outcome<Ref<HttpInReq>> newHttpInReqFromHTTPRequest(ReceivedRequest&& r) {
    // A view into r.target, which must therefore not be moved from while the path and query are
    // being read.
    const std::string_view target = r.target;
    const size_t q = target.find('?');
    // Split first, decoded after, so an escaped question mark stays in the path: "/a%3Fb?x=1"
    // gives the path "/a?b" and the query "x=1". Without a "?" q is npos and the whole target is
    // the path.
    Outcome<std::string> path = pathUnescape(target.substr(0, q));
    if (!path) return path.error();
    ParsedValues query = parseQuery(q == std::string_view::npos ? "" : target.substr(q + 1));
    auto body = newByteListOf(std::move(r.body));
    // Each move takes a different member of r, so the order in which the arguments are evaluated
    // does not matter.
    return makeRef<HttpInReq>(std::move(r.method), std::move(path).value(),
        firstValues(query.values), newStringKeyValueListFromHTTPHeader(r.headers),
        std::move(r.host), std::move(r.remoteAddr), std::move(body));
}

std::string headerFirst(const StringKeyValueList* list, std::string_view key) {
    if (!list) return {};
    return list->withItems([key](const std::vector<TextPair>& items) -> std::string {
        for (const TextPair& p : items) {
            const std::string_view k = p.key.asStr();
            // The sizes must match first, since strncasecmp looks at only that many bytes:
            // otherwise a key "Content" would match "Content-Type". Passing the size also means
            // the views need no terminating zero.
            if (k.size() == key.size() && strncasecmp(k.data(), key.data(), k.size()) == 0)
                return std::string(p.value.asStr());
        }
        return {};
    });
}

Ref<Type> createHttpInReqType(std::string_view name) {
    return withMembers(pointerRecordType<HttpInReq>(name), kInReqMembers);
}

} // namespace orvek::services
