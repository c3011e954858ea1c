// The language type KeyValue: a read-only pair with the properties key and value.
#include "kernel/key_value.h"

#include "types/builtin_creators.h"
#include "types/member_table.h"
#include "types/type_registrar.h"

namespace orvek {

namespace {

const KeyValue& pairOf(const Value& v) {
    const auto* kv = v.as<KeyValue>();
    if (!kv) raisef("KeyValue: receiver is %T, want KeyValue", v);
    return *kv;
}

Value keyValuePart(const Value& recv, int32_t isValue) {
    const KeyValue& kv = pairOf(recv);
    return isValue ? kv.value : kv.key;
}

constexpr MemberRow kKeyValueMembers[] = {
    propertyRow("key", "Any", keyValuePart, nullptr, 0),
    propertyRow("value", "Any", keyValuePart, nullptr, 1),
};

} // namespace

Ref<Type> createKeyValueType(std::string_view name) {
    return withMembers(pointerRecordType<KeyValue>(name), kKeyValueMembers);
}

} // namespace orvek
