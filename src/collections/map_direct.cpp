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

// The three direct item words do what tryGet, has and put do, with the key's hash made and
// the table probed inline: these are the commonest map operations of a program.
bool Map::fastGet(Value& keyInOut) noexcept {
    if (!takesKey(keyInOut)) return false;
    const uint32_t h = keyHash(keyInOut);
    Value v;
    {
        std::lock_guard lock(mu_);
        const int32_t idx = table_.find(keyInOut, h);
        if (idx < 0) return false;
        v.copyIntoEmpty(table_.entryAt(idx).value);
    }
    // The key is released after the lock.
    keyInOut = std::move(v);
    return true;
}

bool Map::fastHas(Value& keyInOut) noexcept {
    if (!takesKey(keyInOut)) return false;
    const uint32_t h = keyHash(keyInOut);
    bool found;
    {
        std::lock_guard lock(mu_);
        found = table_.find(keyInOut, h) >= 0;
    }
    keyInOut = Value::ofBool(found);
    return true;
}

bool Map::fastPut(Value& key, Value& v) noexcept {
    if (!takesKey(key)) return false;
    const uint32_t h = keyHash(key);
    {
        std::lock_guard lock(mu_);
        const auto [idx, added] = table_.insert(std::move(key), h);
        Value& slot = table_.entryAt(idx).value;
        // The replaced value comes back into `v` and is released by the caller, after the lock.
        std::swap(slot, v);
    }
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
