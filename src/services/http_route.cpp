// The language type HttpRoute: five properties, two of them writable.
#include "services/http_route.h"

#include "kernel/builtin_catalog.h"
#include "services/serve_mux.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek::services {

namespace {

HttpRoute& routeOf(const Value& v) {
    auto* r = v.as<HttpRoute>();
    if (!r) raisef("HttpRoute: receiver is %T, want HttpRoute", v);
    return *r;
}

enum RouteField : int32_t { kIndex, kName, kPattern, kRequestPipe, kSpawnXt };

Value routeGet(const Value& recv, int32_t field) {
    const HttpRoute& r = routeOf(recv);
    switch (field) {
    case kIndex:
        return Value::ofInt(r.index);
    case kName:
        // The label can change while it is read, so name() hands over a copy made under the
        // route's guard; the pattern is const and needs none.
        return Value::ofStr(r.name());
    case kPattern:
        return Value::ofStr(r.pattern);
    case kRequestPipe:
        return Value::of(r.requestPipe);
    default:
        return Value::ofInt(r.spawnXt());
    }
}

// The property types have coerced the value already.
void routeSet(const Value& recv, const Value& v, int32_t field) {
    HttpRoute& r = routeOf(recv);
    // Only the name and spawnXt rows carry this setter, so the else branch means spawnXt. A
    // further writable property needs its own branch, or its value would overwrite the number.
    if (field == kName)
        r.setName(std::string(v.asStr()));
    else
        r.setSpawnXt(v.asInt());
}

constexpr MemberRow kRouteMembers[] = {
    propertyRow("index", "Int", routeGet, nullptr, kIndex),
    propertyRow("name", "String", routeGet, routeSet, kName),
    propertyRow("pattern", "String", routeGet, nullptr, kPattern),
    propertyRow("requestPipe", "Pipe", routeGet, nullptr, kRequestPipe),
    propertyRow("spawnXt", "Int", routeGet, routeSet, kSpawnXt),
};

} // namespace

// The wildcard names are parsed from the member pattern, since the parameter p has been moved from
// by then. This relies on pattern being declared before paramNames in the class, as members are
// initialised in declaration order.
HttpRoute::HttpRoute(int32_t i, std::string n, std::string p, Ref<Pipe> pipe, int32_t xt)
    : index(i)
    , pattern(std::move(p))
    , requestPipe(std::move(pipe))
    , paramNames(serveMuxPathParamNames(pattern))
    , name_(std::move(n))
    , spawnXt_(xt) { }

Type* HttpRoute::orvekType() const {
    return builtinType(BuiltinType::HttpRoute);
}

Ref<Type> createHttpRouteType(std::string_view name) {
    return withMembers(pointerRecordType<HttpRoute>(name), kRouteMembers);
}

} // namespace orvek::services
