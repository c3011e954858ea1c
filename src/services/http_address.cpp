// The language type HttpAddress: three read-write fields and the class method new.
#include "services/http_address.h"

#include "kernel/builtin_catalog.h"
#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek::services {

namespace {

// The port has no case of its own in the getter or setter and falls to the default, so a fourth
// field needs a case in both or it would act on the port.
enum AddressField : int32_t { kAddressScheme, kAddressHost, kAddressPort };

Value addressGet(const Value& recv, int32_t field) {
    // All three fields are copied under one guard, so the text handed back comes from this copy
    // even if another pip replaces the field meanwhile.
    const HttpAddressParts a = httpAddressOf(recv, "HttpAddress").parts();
    switch (field) {
    case kAddressScheme:
        return Value::ofStr(a.scheme);
    case kAddressHost:
        return Value::ofStr(a.host);
    default:
        return Value::ofInt(a.port);
    }
}

// The property types have coerced the value already.
void addressSet(const Value& recv, const Value& v, int32_t field) {
    HttpAddress& a = httpAddressOf(recv, "HttpAddress");
    switch (field) {
    case kAddressScheme:
        // The new text is built before the setter takes the guard, which then covers only a swap.
        a.setScheme(std::string(v.asStr()));
        return;
    case kAddressHost:
        a.setHost(std::string(v.asStr()));
        return;
    default:
        a.setPort(v.asInt());
        return;
    }
}

// ( -- address )
void addressNew(RunFrame& f, const TypeObjPair&, int32_t) {
    f.rp->dataStack.push(Value::of(makeRef<HttpAddress>()));
}

constexpr MemberRow kAddressMembers[] = {
    propertyRow("scheme", "String", addressGet, addressSet, kAddressScheme),
    propertyRow("host", "String", addressGet, addressSet, kAddressHost),
    propertyRow("port", "Int", addressGet, addressSet, kAddressPort),
    classMethodRow("new", addressNew),
};

} // namespace

Type* HttpAddress::orvekType() const {
    return builtinType(BuiltinType::HttpAddress);
}

// The reference holds no count of its own, so the receiver must outlive its use.
HttpAddress& httpAddressOf(const Value& receiver, std::string_view member) {
    auto* a = receiver.as<HttpAddress>();
    if (!a) raisef("%s: receiver is %T, want HttpAddress", member, receiver);
    return *a;
}

Ref<Type> createHttpAddressType(std::string_view name) {
    return withMembers(pointerRecordType<HttpAddress>(name), kAddressMembers);
}

} // namespace orvek::services
