// NewTypeObjPair: the first rule that applies names the value's language type.
#include "types/type_pair.h"

#include "kernel/sfm.h"
#include "types/type_registrar.h"

#include <mutex>
#include <unordered_map>

namespace orvek {

namespace {

// The map is created on first use and never destroyed, so it stays usable while static objects are
// torn down at exit.
std::unordered_map<std::type_index, Type*>& hostTypeMap() {
    static auto* m = new std::unordered_map<std::type_index, Type*>();
    return *m;
}

Type* builtin(const char* name) {
    Type* t = getTypeRegistrar().get(name);
    if (!t) raisef("NewTypeObjPair: type %s is not registered", name);
    return t;
}

} // namespace

// A null type is ignored. Binding the same class twice faults, even when the type is the same one.
void registerHostNativeType(std::type_index kind, Type* t) {
    if (!t) return;
    auto& m = hostTypeMap();
    if (auto it = m.find(kind); it != m.end()) raisef("registerHostNativeType: %s already registered as %q", kind.name(), it->second->name());
    m.emplace(kind, t);
}

TypeObjPair newTypeObjPair(const Value& v) {
    switch (v.tag()) {
    case Tag::Null: return {v, builtin("Null")};
    case Tag::Int: return {v, builtin("Int")};
    case Tag::Bool: return {v, builtin("Bool")};
    case Tag::Float: return {v, builtin("Float")};
    case Tag::Uint: return {v, builtin("Uint")};
    case Tag::String: return {v, builtin("String")};
    case Tag::Object: break;
    }
    Object* o = v.asObject();
    // An object that reports its own type is settled here, and the host map is not consulted for
    // it.
    if (o->isTyped()) {
        Type* t = o->orvekType();
        if (!t) raise("NewTypeObjPair: object has no type");
        return {v, t};
    }
    // typeid gives the object's exact dynamic class, so a class derived from a registered one
    // needs its own registration.
    if (auto it = hostTypeMap().find(std::type_index(typeid(*o))); it != hostTypeMap().end()) return {v, it->second};
    raise("NewTypeObjPair: object is not typed");
}

} // namespace orvek
