// The language types Map, StringMap and ProtoMap: items by key, hasKey, deleteKey, clear, len
// and the class method new. StringMap inherits clear and len from Map.
#include "collections/map_types.h"

#include "kernel/frame_stacks.h"
#include "kernel/run_loop.h"
#include "kernel/store_room.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"
#include "types/type_registrar.h"

#include <typeinfo>

namespace orvek {

namespace {

// The item accessors each map type was made with.
std::atomic<ItemsMetadata*> gMapItems[2] {nullptr, nullptr};

const char* mapTypeName(Map::KeyKind kind) {
    return kind == Map::KeyKind::Text ? "StringMap" : "Map";
}

// The receiver of a member: a map of exactly the member's kind. Map's own members (clear,
// len) serve both kinds.
Map& mapOf(const Value& v, const char* want) {
    Object* o = v.asObject();
    if (!o || typeid(*o) != typeid(Map)) raisef("%s: receiver is %T, want %s", want, v, want);
    return *static_cast<Map*>(o);
}

CheckCoerceFn mapCoerce(Map::KeyKind kind) {
    return [kind](const Value& v) -> Value {
        if (v.isNull()) return v;
        const Object* o = v.asObject();
        if (o && typeid(*o) == typeid(Map) && static_cast<const Map*>(o)->keyKind() == kind)
            return v;
        raisef("%s.checkCoerceType: expected %s or nil, got %T", mapTypeName(kind),
            mapTypeName(kind), v);
    };
}


void mapHasKey(RunFrame& f, const TypeObjPair& p, int32_t) {
    Value key = ds(f).pop();
    ds(f).push(Value::ofBool(mapOf(p.obj, "Map").has(key)));
}

void mapDeleteKey(RunFrame& f, const TypeObjPair& p, int32_t) {
    Value key = ds(f).pop();
    mapOf(p.obj, "Map").remove(key);
}

void mapClear(RunFrame&, const TypeObjPair& p, int32_t) {
    mapOf(p.obj, "Map").clear();
}

Value mapLen(const Value& recv, int32_t) {
    return Value::ofInt(mapOf(recv, "Map").len());
}

template <Map::KeyKind K> void mapNew(RunFrame& f, const TypeObjPair&, int32_t) {
    ds(f).push(Value::of(K == Map::KeyKind::Text ? newStringMap() : newAnyMap()));
}

constexpr MemberRow kMapMembers[] = {
    methodRow("hasKey", mapHasKey),
    methodRow("deleteKey", mapDeleteKey),
    methodRow("clear", mapClear),
    propertyRow("len", "Int", mapLen),
    classMethodRow("new", mapNew<Map::KeyKind::Any>),
};

constexpr MemberRow kStringMapMembers[] = {
    methodRow("hasKey", mapHasKey),
    methodRow("deleteKey", mapDeleteKey),
    classMethodRow("new", mapNew<Map::KeyKind::Text>),
};

constexpr ItemRow kMapItems[] = {
    getByKeyRow([](const Value& r, const Value& k, int32_t) { return mapOf(r, "Map").get(k); }),
    // The table may grow; the put takes the map's lock inside, so that it is let go before a
    // refused put is asked again after a collection.
    setByKeyRow([](const Value& r, const Value& k, const Value& v, int32_t) {
        Map& m = mapOf(r, "Map");
        askWithRoom([&] { m.put(k, v); });
    }),
    hasByKeyRow([](const Value& r, const Value& k, int32_t) { return mapOf(r, "Map").has(k); }),
};

void registerMapItems(Type& t) {
    registerItems(t, "Any", kMapItems);
}

Ref<Type> createMapKind(std::string_view name, Map::KeyKind kind) {
    auto t = makeRef<Type>(std::string(name), &zeroNull, mapCoerce(kind));
    registerMapItems(*t);
    gMapItems[static_cast<size_t>(kind)].store(t->ownItems(), std::memory_order_release);
    registerMembers(*t,
        kind == Map::KeyKind::Text ? std::span<const MemberRow>(kStringMapMembers)
                                   : std::span<const MemberRow>(kMapMembers));
    return t;
}

} // namespace

Type* mapType(Map::KeyKind kind) noexcept {
    return builtinType(kind == Map::KeyKind::Text ? BuiltinType::StringMap : BuiltinType::Map);
}

const ItemsMetadata* mapItems(Map::KeyKind kind) noexcept {
    return gMapItems[static_cast<size_t>(kind)].load(std::memory_order_acquire);
}

Ref<Type> createMapType(std::string_view name) {
    auto t = createMapKind(name, Map::KeyKind::Any);
    addClassResolution(t.get(), "ProtoMap");
    return t;
}

Ref<Type> createStringMapType(std::string_view name) {
    auto t = createMapKind(name, Map::KeyKind::Text);
    setParent(t.get(), mapType(Map::KeyKind::Any));
    return t;
}

} // namespace orvek
