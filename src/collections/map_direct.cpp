// The direct item words of maps. The receiver lies below the operands on the data stack, or
// on top of another stack; the operands always come from the data stack. The receiver stays
// where it is below the operands, so it outlives the operation.
#include "collections/map_direct.h"
#include "collections/map_fast.h"

#include "collections/map_types.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "types/type.h"
#include "types/type_invoke.h"

namespace orvek {

namespace {

// The receiver of an item word with this many operands, or none when the stacks are short.
Object* receiverOf(ValueStack& cs, ValueStack& ds, int32_t operands) {
    const bool onDS = &cs == &ds;
    if (ds.len() < operands + (onDS ? 1 : 0) || cs.empty()) return nullptr;
    return (onDS ? cs.at(operands) : cs.peek()).asObject();
}

// A map whose type still has the accessors it was made with.
bool runMapItem(Map& m, ValueStack& ds, int32_t invokeKind) {
    const Type* t = m.orvekType();
    if (!t || t->ownItems() != mapItems(m.keyKind())) return false;
    Value key = ds.pop();
    if (invokeKind == InvokeKind::GetByKey) {
        Value v;
        if (!m.tryGet(key, v)) raisef("Map.Get: key %v not found", key);
        ds.push(std::move(v));
    } else if (invokeKind == InvokeKind::SetByKey) {
        m.put(key, ds.pop());
    } else {
        ds.push(Value::ofBool(m.has(key)));
    }
    return true;
}

// A map of the item words' own kind whose type still has its accessors, for a key the map
// takes without a fault; none otherwise.
Map* takingMap(Object* o, const Value& key) noexcept {
    if (o->kind() != Object::Kind::Map) return nullptr;
    auto* m = static_cast<Map*>(o);
    const Type* t = m->orvekType();
    if (!t || t->ownItems() != mapItems(m->keyKind())) return nullptr;
    if (m->keyKind() == Map::KeyKind::Text && !key.isStr()) return nullptr;
    return m;
}

} // namespace

bool fastMapGet(Object* o, Value& keyInOut) noexcept {
    Map* m = takingMap(o, keyInOut);
    Value v;
    if (!m || !m->tryGet(keyInOut, v)) return false;
    keyInOut = std::move(v);
    return true;
}

bool fastMapHas(Object* o, Value& keyInOut) noexcept {
    Map* m = takingMap(o, keyInOut);
    if (!m) return false;
    keyInOut = Value::ofBool(m->has(keyInOut));
    return true;
}

bool fastMapPut(Object* o, const Value& key, Value& v) noexcept {
    Map* m = takingMap(o, key);
    if (!m) return false;
    m->put(key, std::move(v));
    return true;
}

bool runMapItemsDirect(RunFrame& frame, ValueStack& cs, int32_t invokeKind) {
    ValueStack& ds = frame.rp->dataStack;
    const int32_t operands = invokeKind == InvokeKind::SetByKey ? 2 : 1;
    Object* o = receiverOf(cs, ds, operands);
    if (!o || o->kind() != Object::Kind::Map) return false;
    return runMapItem(*static_cast<Map*>(o), ds, invokeKind);
}

} // namespace orvek
