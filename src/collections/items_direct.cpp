// The direct item paths of maps and plain lists. The receiver lies below the operands on the
// data stack, or on top of another stack; the operands always come from the data stack. The
// receiver stays where it is below the operands, so it outlives the operation.
#include "collections/items_direct.h"

#include "collections/list.h"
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

// A plain list of a built-in list type, whose items accessor is fixed when the catalog is
// filed; an index that is no Int goes the general way, to its fault.
template <ElemKind K> bool runListAt(Object* o, ValueStack& ds) {
    auto& l = *static_cast<List<K>*>(o);
    const Type* t = l.listType();
    if (!t || !t->isImmortal() || !ds.peek().isInt()) return false;
    // Popped first, as the general dispatch does, so a fault leaves the same stacks.
    const int32_t i = ds.pop().asInt();
    ds.push(l.atAsAny(i));
    return true;
}

bool runListItem(Object* o, ValueStack& ds) {
    if (o->kind() == List<ElemKind::Any>::kObjectKind) return runListAt<ElemKind::Any>(o, ds);
    if (o->kind() == List<ElemKind::Text>::kObjectKind) return runListAt<ElemKind::Text>(o, ds);
    return false;
}

} // namespace

bool runItemsDirect(RunFrame& frame, ValueStack& cs, int32_t invokeKind) {
    ValueStack& ds = frame.rp->dataStack;
    const int32_t operands = invokeKind == InvokeKind::SetByKey ? 2 : 1;
    Object* o = receiverOf(cs, ds, operands);
    if (!o) return false;
    if (o->kind() == Object::Kind::Map) return runMapItem(*static_cast<Map*>(o), ds, invokeKind);
    if (invokeKind == InvokeKind::GetByOrdinal) return runListItem(o, ds);
    return false;
}

} // namespace orvek
