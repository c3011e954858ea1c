// Type.Invoke and its by-kind operations: items by ordinal, key and multi-index through the
// items metadata, and properties, methods and class members by name.
#include "types/type_invoke.h"

#include "kernel/run_provider.h"
#include "kernel/task.h"

namespace orvek {

namespace {

// Every operand pop and result push here starts from this stack. A null frame and a frame whose rp
// is null fault with the same message, before the stack is touched.
ValueStack& dataStackOf(RunFrame* frame) {
    if (!frame || !frame->rp) raise("pushFetchResult: nil RunFrame");
    return frame->rp->dataStack;
}

// Drops the top values of a stack when the scope ends, a fault included, unless dropped
// already.
class DropOnExit {
public:
    // Nothing is removed at construction: the n top values stay readable in place until now() or
    // the destructor runs. The caller must have checked that the stack holds at least n.
    DropOnExit(ValueStack& s, int32_t n)
        : s_(s)
        , n_(n) { }
    // A copy would carry its own count and drop the same number of values a second time.
    DropOnExit(const DropOnExit&) = delete;
    DropOnExit& operator=(const DropOnExit&) = delete;
    ~DropOnExit() { now(); }
    // Each slot is overwritten before the length shrinks, so a dropped value's reference does not
    // linger past the end of the stack. The count ends at zero, which makes a second call, or the
    // destructor after it, do nothing. It is const, with a mutable count, so that a const guard
    // can be released early.
    void now() const noexcept {
        for (; n_ > 0; n_--) {
            s_.topUnchecked() = Value();
            s_.setLenUnchecked(s_.len() - 1);
        }
    }

private:
    ValueStack& s_;
    mutable int32_t n_;
};

// Takes one operand and leaves one result, so the stack length is the same afterwards. The
// metadata is looked up first, so a type without items faults with the operand still in place.
void invokeItemsRead(const Type* t, RunFrame* frame, const TypeObjPair& pair, int32_t kind) {
    const char* const accessor = kind == InvokeKind::GetByOrdinal ? "getByOrdinal"
        : kind == InvokeKind::GetByKey                            ? "getByKey"
                                                                  : "hasByKey";
    ItemsMetadata* im = requireItemsMetadata(t);
    ValueStack& ds = dataStackOf(frame);
    if (ds.empty()) raisef("%s: %s: empty DS", t->name(), accessor);
    // The operand is off the stack before the accessor runs, so a fault in the accessor does not
    // put it back.
    Value operand = ds.pop();
    if (kind == InvokeKind::GetByOrdinal) {
        ds.push(itemsGetByOrdinal(im, pair.obj, operand));
    } else if (kind == InvokeKind::GetByKey) {
        ds.push(itemsGetByKey(im, pair.obj, operand));
    } else {
        ds.push(Value::ofBool(itemsHasByKey(im, pair.obj, operand)));
    }
}

void invokeItemsWrite(const Type* t, RunFrame* frame, const TypeObjPair& pair, int32_t kind) {
    ItemsMetadata* im = requireItemsMetadata(t);
    ValueStack& ds = dataStackOf(frame);
    const bool byOrdinal = kind == InvokeKind::SetByOrdinal;
    // Both operands are checked for before either is popped, so a short stack is left as it was.
    if (ds.len() < 2) {
        raisef(byOrdinal ? "%s: setByOrdinal: need value and index on DS"
                         : "%s: setByKey: need value and key on DS",
            t->name());
    }
    // The index or key lies on top with the value beneath it: from [v, 3] the first pop gives 3
    // and the second gives v.
    Value operand = ds.pop();
    Value v = ds.pop();
    if (byOrdinal) {
        itemsSetByOrdinal(im, pair.obj, operand, v);
    } else {
        itemsSetByKey(im, pair.obj, operand, v);
    }
}

void invokeItemsMulti(const Type* t, RunFrame* frame, const Value& receiver, bool isSet) {
    ItemsMetadata* im = requireItemsMetadata(t);
    const bool hasAccessor
        = isSet ? static_cast<bool>(im->setByMultiIndex) : static_cast<bool>(im->getByMultiIndex);
    // itemsInvokeMultiIndex relies on this check. With an arity of 0 it would ask for the slot at
    // depth n - 1 = -1.
    if (!hasAccessor || im->multiIndexArity < 1) {
        raisef(isSet ? "%s: no ![] accessor" : "%s: no @[] accessor", t->name());
    }
    // The frame is passed on by reference, so a null one has to fault before it is dereferenced.
    if (!frame) raise("pushFetchResult: nil RunFrame");
    itemsInvokeMultiIndex(*t, *im, *frame, receiver, isSet);
}

void invokeInstanceSetByName(
    const Type* t, RunFrame* frame, const TypeObjPair& pair, std::string_view name) {
    // Tested before the property look-up, so that storing to a method's name reports that case and
    // not an unknown property.
    if (t->getMethodMetadata(name)) raisef("%s: cannot store method %q", t->name(), name);
    PropertyMetadata* pm = t->getPropertyMetadata(name);
    if (!pm) raisef("%s: unknown property %q", t->name(), name);
    if (!pm->hasSet()) raisef("%s: read-only property %q", t->name(), name);
    propertyInvokeSet(pm, frame, pair);
}

void invokeClassByName(
    const Type* t, RunFrame* frame, const TypeObjPair& pair, int32_t kind, std::string_view name) {
    // The receiver is itself a type, and its members are looked up on that type. The parameter t
    // only supplies the name in the fault messages.
    const Type* cls = pair.obj.as<Type>();
    if (!cls) raisef("%s: class dispatch requires type literal Inst", t->name());
    // Comes before any look-up, so a fault here takes precedence over one about an unknown member.
    checkClassMemberRestrict(frame, *cls);
    if (kind == InvokeKind::CallClassMethod) {
        MethodMetadata* mm = cls->getClassMethodMetadata(name);
        if (!mm) raisef("%s: unknown class method %q", t->name(), name);
        methodInvokeCall(mm, frame, pair);
        return;
    }
    if (kind == InvokeKind::SetClassProperty && cls->getClassMethodMetadata(name)) {
        raisef("%s: cannot store class method %q", t->name(), name);
    }
    PropertyMetadata* pm = cls->getClassPropertyMetadata(name);
    if (!pm) raisef("%s: unknown class property %q", t->name(), name);
    if (kind == InvokeKind::GetClassProperty) {
        propertyInvokeGet(pm, frame, pair);
        return;
    }
    // Only SetClassProperty gets this far, since the call and the read have returned above.
    if (!pm->hasSet()) raisef("%s: read-only class property %q", t->name(), name);
    propertyInvokeSet(pm, frame, pair);
}

void invokeNamedKind(
    const Type* t, RunFrame* frame, const TypeObjPair& pair, int32_t kind, std::string_view name) {
    switch (kind) {
    case InvokeKind::GetProperty: {
        PropertyMetadata* pm = t->getPropertyMetadata(name);
        if (!pm) raisef("%s: unknown property %q", t->name(), name);
        propertyInvokeGet(pm, frame, pair);
        return;
    }
    case InvokeKind::SetProperty:
        invokeInstanceSetByName(t, frame, pair, name);
        return;
    case InvokeKind::CallMethod: {
        MethodMetadata* mm = t->getMethodMetadata(name);
        if (!mm) raisef("%s: unknown method %q", t->name(), name);
        methodInvokeCall(mm, frame, pair);
        return;
    }
    // Kinds 10 to 12 land here. Nothing in this switch rejects other numbers, so callers must test
    // isNamedKind first, as both do.
    default:
        invokeClassByName(t, frame, pair, kind, name);
        return;
    }
}

// A range test that depends on the named kinds being numbered without a gap: 7 and 12 pass, 6 and
// 13 do not. A new named kind has to extend the range at its end.
bool isNamedKind(int32_t kind) noexcept {
    return kind >= InvokeKind::GetProperty && kind <= InvokeKind::CallClassMethod;
}

} // namespace

ItemsMetadata* requireItemsMetadata(const Type* t) {
    ItemsMetadata* im = t->getItemsMetadata();
    if (!im) raisef("%s: no itemsMetadata", t->name());
    return im;
}

std::string_view popNameFromStack(ValueStack& s, Value& holder) {
    holder = s.pop();
    // The value is already popped when its type is checked, so a value that is not a String is
    // consumed by the fault.
    if (!holder.isStr()) raisef("expected String name on stack, got %T", holder);
    return holder.asStr();
}

void typeInvoke(
    Type* t, RunFrame* frame, ValueStack* /*cs*/, const TypeObjPair& pair, int32_t kind) {
    if (!t) raise("Type.Invoke: nil type");
    switch (kind) {
    case InvokeKind::GetByOrdinal:
    case InvokeKind::GetByKey:
    case InvokeKind::HasByKey:
        invokeItemsRead(t, frame, pair, kind);
        return;
    case InvokeKind::SetByOrdinal:
    case InvokeKind::SetByKey:
        invokeItemsWrite(t, frame, pair, kind);
        return;
    case InvokeKind::GetByMultiIndex:
        invokeItemsMulti(t, frame, pair.obj, false);
        return;
    case InvokeKind::SetByMultiIndex:
        invokeItemsMulti(t, frame, pair.obj, true);
        return;
    default:
        break;
    }
    // The kind is checked before the name is popped, so an unknown kind leaves the stack
    // untouched.
    if (!isNamedKind(kind)) raisef("%s.Invoke: unknown kind %d", t->name(), kind);
    // Must outlive the dispatch below: the String has left the stack, and the name is only a view
    // into it.
    Value holder;
    const std::string_view name = popNameFromStack(dataStackOf(frame), holder);
    invokeNamedKind(t, frame, pair, kind, name);
}

void typeInvokeMultiIndex(const Type* t, RunFrame* frame, const Value& receiver, bool isSet) {
    if (!t) raise("Type.Invoke: nil type");
    invokeItemsMulti(t, frame, receiver, isSet);
}

void itemsInvokeMultiIndex(
    const Type& t, const ItemsMetadata& im, RunFrame& frame, const Value& receiver, bool isSet) {
    const int32_t n = im.multiIndexArity;
    ValueStack& ds = dataStackOf(&frame);
    // The receiver is not counted. With an arity of 2, a read needs two values and a store needs
    // three.
    if (ds.len() < n + (isSet ? 1 : 0)) {
        raisef(isSet ? "%s: ![]: need value and %d index(es) on DS"
                     : "%s: @[]: need %d index(es) on DS",
            t.name(), n);
    }
    if (itemsAtInts(im, ds, receiver, isSet)) return;
    // The indexes are read where they lie (the stack's slots are contiguous, deepest first)
    // and dropped with the value when the accessor returns or faults, as if popped first.
    const std::span<const Value> indexes(&ds.fromTopUnchecked(n - 1), static_cast<size_t>(n));
    // For a store with arity 2 the stack ends in value, first index, second index, at depths 2, 1
    // and 0. The span starts at depth 1, and the guard drops all three.
    const DropOnExit drop(ds, n + (isSet ? 1 : 0));
    if (isSet) {
        // The guard is already in force, so a fault while coercing the value drops the operands
        // too.
        im.setByMultiIndex(receiver, coerceItem(&im, ds.fromTopUnchecked(n)), indexes);
        return;
    }
    Value got = im.getByMultiIndex(receiver, indexes);
    // The operands have to go before the result is pushed. Otherwise the guard would drop the
    // result with them at scope end; after this call its count is zero and the result stays.
    drop.now();
    ds.push(std::move(got));
}

void typeInvokeNamed(Type* t, RunFrame* frame, ValueStack* /*cs*/, const TypeObjPair& pair,
    int32_t kind, std::string_view name) {
    if (!t) raise("Type.InvokeNamed: nil type");
    if (!isNamedKind(kind)) raisef("%s.InvokeNamed: unknown kind %d", t->name(), kind);
    invokeNamedKind(t, frame, pair, kind, name);
}

void typeInvokeNamedNow(
    Type* t, RunFrame* frame, const TypeObjPair& pair, int32_t kind, std::string_view name) {
    if (!frame) raise("Type.InvokeNamed: nil RunFrame");
    // Without a forced-operation cell a language-written body nests at once.
    RunFrame now = *frame;
    // Only the copy loses its cell; the caller's frame keeps its own. The copy has the same rp, so
    // operands and results still pass through the caller's data stack.
    now.forceOp = nullptr;
    typeInvokeNamed(t, &now, nullptr, pair, kind, name);
}

void typeInvokeByKind(
    Type* t, RunFrame* frame, const TypeObjPair& pair, int32_t id, int32_t index) {
    if (!t) raise("Type.InvokeByKind: nil type");
    // These ids are not InvokeKind values: 2 reads by ordinal here, while InvokeKind 2 is
    // GetByKey.
    if (id != 2 && id != 3) raisef("%s.InvokeByKind: kind %d use by-name dispatch", t->name(), id);
    ItemsMetadata* im = requireItemsMetadata(t);
    ValueStack& ds = dataStackOf(frame);
    if (id == 2) {
        ds.push(itemsGetByOrdinal(im, pair.obj, Value::ofInt(index)));
        return;
    }
    // The index arrives as an argument, so a store needs just the value on the stack and a read
    // needs nothing.
    if (ds.empty()) raisef("%s: setByOrdinal: need value on DS", t->name());
    Value v = ds.pop();
    itemsSetByOrdinal(im, pair.obj, Value::ofInt(index), v);
}

} // namespace orvek
