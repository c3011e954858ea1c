// The language type DynamicObject: every name that is not a method answers as a property,
// items by position and by name, and the class method that makes an empty record.
#include "types/dynamic_object.h"

#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"
#include "types/type_registrar.h"

#include <mutex>

namespace orvek {

namespace {

std::atomic<Type*> gDynamicObjectType {nullptr};

DynamicObject& record(const Value& v) {
    auto* d = v.as<DynamicObject>();
    if (!d) raisef("DynamicObject: receiver is %T, want DynamicObject", v);
    return *d;
}

std::string_view keyOf(const Value& key) {
    if (!key.isStr()) raisef("DynamicObject: key is %T, want String", key);
    return key.asStr();
}

int32_t ordinalOf(const Value& ordinal) {
    if (!ordinal.isInt()) raisef("DynamicObject: index is %T, want Int", ordinal);
    return ordinal.asInt();
}

// The property records that field names answer with. The type's look-up hands out plain
// pointers, so each name's record is made once and kept; the records of one name are all
// alike (a getter and a setter bound to the name), so keeping them changes no behaviour.
class FieldProperties {
public:
    PropertyMetadata* forName(std::string_view name) {
        std::lock_guard lock(mu_);
        if (auto it = byName_.find(name); it != byName_.end()) return it->second.get();
        auto pm = makeRef<PropertyMetadata>();
        pm->name = std::string(name);
        pm->get = [n = pm->name](const Value& recv) { return record(recv).get(n); };
        pm->set = [n = pm->name](const Value& recv, const Value& v) { record(recv).set(n, v); };
        pm->makeImmortal();
        PropertyMetadata* raw = pm.get();
        byName_.emplace(pm->name, std::move(pm));
        return raw;
    }

private:
    std::mutex mu_;
    NameMap<Ref<PropertyMetadata>> byName_;
};

// A method name is never a field property: reading it as a property then fails as for any
// unknown property, and the field stays reachable by key.
PropertyMetadata* fieldPropertyResolver(Type* t, std::string_view name) {
    static auto* fields = new FieldProperties();
    if (t->getMethodMetadata(name)) return nullptr;
    return fields->forName(name);
}

void newDynamicObject(RunFrame& frame, const TypeObjPair&, int32_t) {
    frame.rp->dataStack.push(newEmptyDynamicObject());
}

constexpr MemberRow kDynamicObjectMembers[] = {
    classMethodRow("new", newDynamicObject),
};

void registerDynamicObjectItems(Type& t) {
    t.registerItemsData2(
        "Any",
        [](const Value& r, const Value& o) { return record(r).fields.itemAt(ordinalOf(o)).value; },
        [](const Value& r, const Value& o, const Value& v) {
            record(r).fields.itemAt(ordinalOf(o)).value = v;
        },
        [](const Value& r, const Value& k) { return record(r).get(keyOf(k)); },
        [](const Value& r, const Value& k, const Value& v) { record(r).set(keyOf(k), v); },
        [](const Value& r, const Value& k) { return record(r).hasField(keyOf(k)); }, nullptr,
        nullptr, 0);
}

} // namespace

Type* DynamicObject::orvekType() const {
    return gDynamicObjectType.load(std::memory_order_acquire);
}

Value newEmptyDynamicObject() {
    return Value::of(makeRef<DynamicObject>());
}

// The adapter names the type "DynamicType" in its messages, as the record's host kind.
Ref<Type> createDynamicObjectType(std::string_view name) {
    auto t = makeRef<Type>(
        std::string(name), &zeroNull, makePointerTypeCheckCoerce<DynamicObject>("DynamicType"));
    registerMembers(*t, kDynamicObjectMembers);
    registerDynamicObjectItems(*t);
    t->setPropertyMetadataOverride(&fieldPropertyResolver);
    addClassResolution(t.get(), "ProtoMap");
    gDynamicObjectType.store(t.get(), std::memory_order_release);
    return t;
}

} // namespace orvek
