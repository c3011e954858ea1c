// The direct item words of maps. The receiver lies below the operands on the data stack, or
// on top of another stack; the operands always come from the data stack. The receiver stays
// where it is below the operands, so it outlives the operation.
#include "collections/map_direct.h"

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

} // namespace

bool Map::takesKey(const Value& key) const noexcept {
    return mapType_ && mapType_->ownItems() == items_ && (kind_ != KeyKind::Text || key.isStr());
}

// The three direct item words do what tryGet, has and put do, on a key that takesKey found
// needs no conversion: these are the commonest map operations of a program.
bool Map::fastGet(Value& keyInOut) noexcept {
    if (!takesKey(keyInOut)) return false;
    Value v;
    if (!findHashed(keyInOut, keyHash(keyInOut), v)) return false;
    // The key is released after the lock.
    keyInOut = std::move(v);
    return true;
}

bool Map::fastHas(Value& keyInOut) noexcept {
    if (!takesKey(keyInOut)) return false;
    keyInOut = Value::ofBool(hasHashed(keyInOut, keyHash(keyInOut)));
    return true;
}

bool Map::fastPut(Value& key, Value& v) noexcept {
    if (!takesKey(key)) return false;
    const uint32_t h = keyHash(key);
    // The replaced value comes back into `v` and is released by the caller, after the lock.
    putHashed(std::move(key), h, v);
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
