// Reading, writing and calling members, with the restriction-mask test of each member, and
// the item accessors with the checks that name the missing accessor.
#include "types/member_metadata.h"

#include "kernel/builtin_catalog.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "types/orvek_method.h"
#include "types/type.h"
#include "types/type_registrar.h"
#include "types/value_ref.h"

namespace orvek {

Type* PropertyMetadata::orvekType() const {
    return builtinType(BuiltinType::PropertyMetadata);
}
Type* MethodMetadata::orvekType() const {
    return builtinType(BuiltinType::MethodMetadata);
}
Type* ItemsMetadata::orvekType() const {
    return builtinType(BuiltinType::ItemsMetadata);
}

// Refuses when the member and the task share at least one restriction bit: 0x2 against a task mask
// of 0x3 faults, against 0x5 it passes. A missing frame or task is refused too, so a restricted
// member cannot be used outside a run. The inline checkMemberRestrict skips this call for a zero
// mask.
void checkMemberRestrictOf(const RunFrame* frame, uint32_t restrict) {
    if (!frame || !frame->task || (frame->task->restrict& restrict) != 0) {
        raise("operation not allowed");
    }
}

void checkClassMemberRestrict(const RunFrame* frame, const Type& cls) {
    checkMemberRestrict(frame, cls.restrict());
}

void refuseLastingChange(const Task* task, std::string_view member) {
    if (!task || !task->restrictedBeyondSession()) return;
    raisef("%s: operation not allowed to a request restricted beyond its session", member);
}

void refuseStoredMethodRef(const RunFrame* frame, const Value& v) {
    // Other values, and a reference that holds no method, pass without a test.
    if (const auto* mr = v.as<MethodRef>(); mr && mr->method) {
        checkMemberRestrict(frame, mr->method->restrict);
    }
}

Value propertyGetValueOf(const PropertyMetadata* pm, const Value& receiver) {
    if (!pm) raise("PropertyMetadata.GetValue: nil metadata");
    // The inline propertyGetValue has already tried this reader; the test is repeated for callers
    // that come here directly.
    if (pm->fieldGet) return pm->fieldGet(*pm, receiver);
    if (!pm->get) raisef("PropertyMetadata.GetValue: no get for %q", pm->name);
    return pm->get(receiver, pm->subCode);
}

void propertySetValue(const PropertyMetadata* pm, const Value& receiver, const Value& v) {
    if (!pm) raise("PropertyMetadata.SetValue: nil metadata");
    // Tested before the conversion, so a read-only property faults with its own text whatever the
    // value is.
    if (!pm->hasSet()) raisef("PropertyMetadata.SetValue: read-only %q", pm->name);
    // The type may be filled in while other threads already use the record, hence the acquire
    // load. While it is null the value is written unconverted.
    const Type* t = pm->type.load(std::memory_order_acquire);
    const Value coerced = t ? t->checkCoerceType(v) : v;
    if (pm->fieldSet) {
        pm->fieldSet(*pm, receiver, coerced);
    } else {
        pm->set(receiver, coerced, pm->subCode);
    }
}

void propertyInvokeGet(const PropertyMetadata* pm, RunFrame* frame, const TypeObjPair& pair) {
    // A null record counts as unrestricted here, so that the read below raises the fault that
    // names the missing metadata.
    checkMemberRestrict(frame, pm ? pm->restrict : 0);
    Value v = propertyGetValue(pm, pair.obj);
    if (!frame || !frame->rp) raise("pushFetchResult: nil RunFrame");
    frame->rp->dataStack.push(std::move(v));
}

void propertyInvokeSet(const PropertyMetadata* pm, RunFrame* frame, const TypeObjPair& pair) {
    if (!frame || !frame->rp) raise("PropertyMetadata.invokeSet: nil frame");
    // The restriction is tested while the operand is still on the stack; the pop comes only once
    // the write is allowed.
    checkMemberRestrict(frame, pm ? pm->restrict : 0);
    ValueStack& ds = frame->rp->dataStack;
    if (ds.empty()) raise("PropertyMetadata.invokeSet: empty DS");
    Value v = ds.pop();
    // By now the value is off the stack: a refused method reference is consumed but never reaches
    // the setter.
    refuseStoredMethodRef(frame, v);
    propertySetValue(pm, pair.obj, v);
}

// The tests run from the record to the task: a handler must exist, the task must be allowed, and
// the body must not have been rolled back. Only then does a missing run end the call silently, so
// the faults come first even without a frame.
void methodInvokeCall(const MethodMetadata* mm, RunFrame* frame, const TypeObjPair& pair) {
    if (!mm) raise("MethodMetadata.invokeCall: nil metadata");
    if (!mm->call && !mm->isOrvekMethod)
        raisef("MethodMetadata.invokeCall: nil call for %q", mm->name);
    checkMemberRestrict(frame, mm->restrict);
    // This test runs the opposite way to the one above: the task must hold every bit of madeMask,
    // not avoid them. With madeMask 0x5, a task mask of 0x4 leaves 0x1 uncovered and faults, while
    // 0x7 covers both bits and passes.
    if (mm->madeMask != 0
        && (!frame || !frame->task || (mm->madeMask & ~frame->task->restrict) != 0))
        raise("operation not allowed");
    // The acquire load pairs with the release store in forget(), which writes the text first, so a
    // thread that sees the flag also sees the whole text.
    if (mm->forgotten.load(std::memory_order_acquire)) raise(mm->forgottenText);
    // Without a run there is nothing for a method to work with, and the call does nothing.
    if (!frame || !frame->rp) return;
    // Chosen by the flag and not by call, which may be null for such a method.
    if (mm->isOrvekMethod) {
        callOrvekMethod(*mm, *frame, pair);
        return;
    }
    mm->call(*frame, pair, mm->subCode);
}

namespace {

// The count must match exactly: an accessor of arity 2 faults on one index as it does on three.
void checkArity(const ItemsMetadata* im, size_t got, const char* op) {
    if (got != static_cast<size_t>(im->multiIndexArity)) {
        raisef("ItemsMetadata.%s: got %d indexes, want %d", op, got, im->multiIndexArity);
    }
}

} // namespace

// Does not test the record for null, so callers must do that first, as the setters below do.
// Without an item type the value comes back unchanged.
Value coerceItem(const ItemsMetadata* im, const Value& v) {
    const Type* t = im->itemType.load(std::memory_order_acquire);
    return t ? t->checkCoerceType(v) : v;
}

Value itemsGetByOrdinal(const ItemsMetadata* im, const Value& receiver, const Value& ordinal) {
    if (!im) raise("ItemsMetadata.GetByOrdinal: nil metadata");
    if (!im->getByOrdinal) raise("ItemsMetadata.GetByOrdinal: no getByOrdinal");
    // The call adds the accessor's own sub-code as the last argument.
    return im->getByOrdinal(receiver, ordinal);
}

void itemsSetByOrdinal(
    const ItemsMetadata* im, const Value& receiver, const Value& ordinal, const Value& v) {
    if (!im) raise("ItemsMetadata.SetByOrdinal: nil metadata");
    if (!im->setByOrdinal) raise("ItemsMetadata.SetByOrdinal: no setByOrdinal");
    // Only the value is converted, the ordinal goes on as given. A conversion that faults does so
    // before the setter runs, so the items stay untouched.
    im->setByOrdinal(receiver, ordinal, coerceItem(im, v));
}

Value itemsGetByKey(const ItemsMetadata* im, const Value& receiver, const Value& key) {
    if (!im) raise("ItemsMetadata.GetByKey: nil metadata");
    if (!im->getByKey) raise("ItemsMetadata.GetByKey: no getByKey");
    return im->getByKey(receiver, key);
}

void itemsSetByKey(
    const ItemsMetadata* im, const Value& receiver, const Value& key, const Value& v) {
    if (!im) raise("ItemsMetadata.SetByKey: nil metadata");
    if (!im->setByKey) raise("ItemsMetadata.SetByKey: no setByKey");
    im->setByKey(receiver, key, coerceItem(im, v));
}

bool itemsHasByKey(const ItemsMetadata* im, const Value& receiver, const Value& key) {
    if (!im) raise("ItemsMetadata.HasByKey: nil metadata");
    // A type without this accessor faults; false is kept for a key that was looked up and not
    // found.
    if (!im->hasByKey) raise("ItemsMetadata.HasByKey: no hasByKey");
    return im->hasByKey(receiver, key);
}

Value itemsGetByMultiIndex(
    const ItemsMetadata* im, const Value& receiver, std::span<const Value> indexes) {
    if (!im) raise("ItemsMetadata.GetByMultiIndex: nil metadata");
    if (!im->getByMultiIndex) raise("ItemsMetadata.GetByMultiIndex: no getByMultiIndex");
    // Tested ahead of the call, so the accessor receives exactly multiIndexArity indexes.
    checkArity(im, indexes.size(), "GetByMultiIndex");
    return im->getByMultiIndex(receiver, indexes);
}

void itemsSetByMultiIndex(const ItemsMetadata* im, const Value& receiver, const Value& v,
    std::span<const Value> indexes) {
    if (!im) raise("ItemsMetadata.SetByMultiIndex: nil metadata");
    if (!im->setByMultiIndex) raise("ItemsMetadata.SetByMultiIndex: no setByMultiIndex");
    // The arity counts the indexes alone; the value travels separately and is converted only after
    // this test.
    checkArity(im, indexes.size(), "SetByMultiIndex");
    im->setByMultiIndex(receiver, coerceItem(im, v), indexes);
}

} // namespace orvek
