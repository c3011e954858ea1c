// The property records that the field names of record objects answer with. A record type's
// look-up asks its property override first; the override makes a getter and a setter bound
// to the name. The type's look-up hands out plain pointers, so each name's record is made
// once per record kind and kept; the records of one name are all alike, so keeping them
// changes no behaviour.
#pragma once

#include "types/type.h"

#include <mutex>

namespace orvek {

template <class Get, class Set> class FieldProperties {
public:
    FieldProperties(Get get, Set set, PropertyMetadata::FieldGetFn fieldGet)
        : get_(get)
        , set_(set)
        , fieldGet_(fieldGet) { }

    PropertyMetadata* forName(std::string_view name) {
        std::lock_guard lock(mu_);
        if (auto it = byName_.find(name); it != byName_.end()) return it->second.get();
        auto pm = makeRef<PropertyMetadata>();
        pm->name = std::string(name);
        pm->get = [n = pm->name, g = get_](const Value& recv) { return g(recv, n); };
        pm->set = [n = pm->name, s = set_](const Value& recv, const Value& v) { s(recv, n, v); };
        pm->fieldGet = fieldGet_;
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
    Get get_;
    Set set_;
    PropertyMetadata::FieldGetFn fieldGet_;
    std::mutex mu_;
    NameMap<Ref<PropertyMetadata>> byName_;
};

// The override of a record type whose field names are read with get(receiver, name) and
// written with set(receiver, name, value); made once and kept for the process. A kind whose
// reads have a direct form gives it as fieldGet, which the records then read with.
template <class Get, class Set>
PropertyMetadataOverrideFn fieldPropertyResolver(
    Get get, Set set, PropertyMetadata::FieldGetFn fieldGet = nullptr) {
    auto* fields = new FieldProperties<Get, Set>(get, set, fieldGet);
    return [fields](Type* t, std::string_view name) { return fields->resolve(t, name); };
}

} // namespace orvek
