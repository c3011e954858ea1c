// The host-type adapters, the host-type map and NewTypeObjPair: the first rule that applies
// names a value's language type.
#include "types/host_adapter.h"

#include "kernel/builtin_catalog.h"

#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace orvek {

namespace {

struct HostBinding {
    std::string kindName;
    Type* type;
};
using HostTypeMap = std::unordered_map<std::type_index, HostBinding>;

// Every value that is not typed itself looks its type up here, from any thread, while a
// library or a session may still register host types. A registration copies the map, adds to
// the copy and publishes it; readers load the current map without a lock. Registrations are
// few, so every map published stays alive for the process.
struct HostTypeRegistry {
    HostTypeRegistry() {
        published.push_back(std::make_unique<const HostTypeMap>());
        current.store(published.back().get(), std::memory_order_release);
    }
    std::mutex writeMu;
    std::atomic<const HostTypeMap*> current {nullptr};
    std::vector<std::unique_ptr<const HostTypeMap>> published;
};

HostTypeRegistry& hostTypes() {
    static auto* r = new HostTypeRegistry();
    return *r;
}

const HostTypeMap& hostTypeMap() {
    return *hostTypes().current.load(std::memory_order_acquire);
}

// The catalog row that each scalar tag pairs with, in tag order.
constexpr std::array kScalarTypes = {BuiltinType::Null, BuiltinType::Bool, BuiltinType::Int,
    BuiltinType::Uint, BuiltinType::Float, BuiltinType::String};
static_assert(kScalarTypes.size() == static_cast<size_t>(Tag::String) + 1);

Type* scalarTypeOf(Tag tag) {
    const BuiltinType id = kScalarTypes[static_cast<size_t>(tag)];
    Type* t = builtinType(id);
    if (!t) raisef("NewTypeObjPair: type %s is not registered", builtinTypeRow(id).name);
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
    HostTypeRegistry& r = hostTypes();
    std::lock_guard lock(r.writeMu);
    const HostTypeMap& m = *r.current.load(std::memory_order_relaxed);
    if (auto it = m.find(kind->index); it != m.end()) {
        raisef("registerHostNativeType: %s already registered as %q", kind->name,
            it->second.type->name());
    }
    auto next = std::make_unique<HostTypeMap>(m);
    next->emplace(kind->index, HostBinding {std::string(kind->name), t});
    r.current.store(next.get(), std::memory_order_release);
    r.published.push_back(std::move(next));
}

void registerHostType(const HostKind& kind, Type* t) {
    registerHostNativeType(&kind, t);
}

Type* typeOfValue(const Value& v) {
    Object* o = v.asObject();
    if (!o) return scalarTypeOf(v.tag());
    if (o->isTyped()) {
        Type* t = o->orvekType();
        if (!t) raise("NewTypeObjPair: object has no type");
        return t;
    }
    const HostTypeMap& m = hostTypeMap();
    if (auto it = m.find(std::type_index(typeid(*o))); it != m.end()) return it->second.type;
    raise("NewTypeObjPair: object is not typed");
}

TypeObjPair newTypeObjPair(const Value& v) {
    return {v, typeOfValue(v)};
}

} // namespace orvek
