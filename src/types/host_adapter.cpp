// The host-type adapters, the host-type map and NewTypeObjPair: the first rule that applies
// names a value's language type.
#include "types/host_adapter.h"

#include "kernel/assert.h"

#include <array>
#include <unordered_map>

namespace orvek {

namespace {

struct HostBinding {
    std::string kindName;
    Type* type;
};

// Written while types are registered, before language code runs; read without a lock.
std::unordered_map<std::type_index, HostBinding>& hostTypeMap() {
    static auto* m = new std::unordered_map<std::type_index, HostBinding>();
    return *m;
}

constexpr size_t kScalarTags = static_cast<size_t>(Tag::String) + 1;
constexpr std::array<const char*, kScalarTags> kScalarTypeNames
    = {"Null", "Bool", "Int", "Uint", "Float", "String"};
std::array<std::atomic<Type*>, kScalarTags> gScalarTypes {};

Type* scalarType(Tag tag) {
    const auto i = static_cast<size_t>(tag);
    Type* t = gScalarTypes[i].load(std::memory_order_acquire);
    if (!t) raisef("NewTypeObjPair: type %s is not registered", kScalarTypeNames[i]);
    return t;
}

} // namespace

CheckCoerceFn makeHostTypeCheckCoerce(std::string typeName, const HostKind& kind) {
    return [typeName = std::move(typeName), admits = kind.admits](const Value& v) -> Value {
        if (v.isNull() || admits(v)) return v;
        raisef("%s.checkCoerceType: expected %s or nil, got %T", typeName, typeName, v);
    };
}

ZeroFn makeHostTypeZero(const HostKind& kind) {
    return kind.zero ? kind.zero : &zeroNull;
}

void registerHostNativeType(const HostKind* kind, Type* t) {
    if (!kind || !t) return;
    auto& m = hostTypeMap();
    if (auto it = m.find(kind->index); it != m.end()) {
        raisef("registerHostNativeType: %s already registered as %q", kind->name,
            it->second.type->name());
    }
    m.emplace(kind->index, HostBinding {std::string(kind->name), t});
}

void registerHostType(const HostKind& kind, Type* t) {
    registerHostNativeType(&kind, t);
}

void bindScalarType(Tag tag, Type* t) {
    ORVEK_ASSERT(tag <= Tag::String);
    gScalarTypes[static_cast<size_t>(tag)].store(t, std::memory_order_release);
}

TypeObjPair newTypeObjPair(const Value& v) {
    Object* o = v.asObject();
    if (!o) return {v, scalarType(v.tag())};
    if (o->isTyped()) {
        Type* t = o->orvekType();
        if (!t) raise("NewTypeObjPair: object has no type");
        return {v, t};
    }
    auto& m = hostTypeMap();
    if (auto it = m.find(std::type_index(typeid(*o))); it != m.end()) return {v, it->second.type};
    raise("NewTypeObjPair: object is not typed");
}

} // namespace orvek
