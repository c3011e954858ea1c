// The property records that the field names of record objects answer with. A record type's
// look-up asks its property override first; the override makes a record whose field reader and
// writer find the field by the record's name. The type's look-up hands out plain pointers, so each
// name's record is made once per record kind and kept; the records of one name are all alike, so
// keeping them changes no behaviour.
#pragma once

#include "types/type.h"

#include <mutex>

namespace orvek {

class FieldProperties {
public:
    FieldProperties(PropertyMetadata::FieldGetFn get, PropertyMetadata::FieldSetFn set)
        : get_(get)
        , set_(set) { }

    PropertyMetadata* forName(std::string_view name) {
        std::lock_guard lock(mu_);
        if (auto it = byName_.find(name); it != byName_.end()) return it->second.get();
        auto pm = makeRef<PropertyMetadata>();
        pm->name = std::string(name);
        pm->fieldGet = get_;
        pm->fieldSet = set_;
        pm->makeImmortal();
        PropertyMetadata* raw = pm.get();
        byName_.emplace(pm->name, std::move(pm));
        return raw;
    }

    // A method name of the type or an ancestor is never a field property: reading it as a
    // property then fails as for any unknown property, and the field stays reachable by key.
    PropertyMetadata* resolve(Type* t, std::string_view name) {
        if (t->getMethodMetadata(name)) return nullptr;
        return forName(name);
    }

private:
    PropertyMetadata::FieldGetFn get_;
    PropertyMetadata::FieldSetFn set_;
    std::mutex mu_;
    NameMap<Ref<PropertyMetadata>> byName_;
};

// The override of a record type whose fields are read with get(record, receiver) and written
// with set(record, receiver, value), the field named by record.name; made once and kept for
// the process.
inline PropertyMetadataOverrideFn fieldPropertyResolver(
    PropertyMetadata::FieldGetFn get, PropertyMetadata::FieldSetFn set) {
    auto* fields = new FieldProperties(get, set);
    return [fields](Type* t, std::string_view name) { return fields->resolve(t, name); };
}

} // namespace orvek
