// The handlers of type-member dispatch (123), native invoke (124), the collection operators
// (125 to 129, 176, 177) and the reference words `@`, `!` and `^`: find the receiver, pair it
// with its type, and invoke by kind.
#include "types/member_dispatch.h"

#include "kernel/linked_library.h"
#include "kernel/map_items.h"
#include "types/host_adapter.h"
#include "types/type_invoke.h"
#include "types/value_ref.h"

#include <array>

namespace orvek {

namespace {

constexpr std::array<std::string_view, 7> kCollectionWords
    = {"@()", "!()", "@{}", "!{}", "?{}", "@[]", "![]"};
constexpr int32_t kMaxMultiIndexArity = 4;

struct DispatchRow {
    int32_t layout;
    int32_t n;
    int32_t invokeKind;
};

// Dispatch ids 0 to 9: receiver layout, operand count and invoke kind.
constexpr std::array<DispatchRow, 10> kDispatchRows = {{
    {ReceiverLayout::BelowOperands, 1, InvokeKind::GetProperty},
    {ReceiverLayout::BelowOperands, 2, InvokeKind::SetProperty},
    {ReceiverLayout::BelowOperands, 1, InvokeKind::GetByOrdinal},
    {ReceiverLayout::BelowOperands, 2, InvokeKind::SetByOrdinal},
    {ReceiverLayout::BelowOperands, 1, InvokeKind::GetByKey},
    {ReceiverLayout::BelowOperands, 2, InvokeKind::SetByKey},
    {ReceiverLayout::StackBottom, 0, InvokeKind::CallMethod},
    {ReceiverLayout::BelowOperands, 1, InvokeKind::GetClassProperty},
    {ReceiverLayout::BelowOperands, 2, InvokeKind::SetClassProperty},
    {ReceiverLayout::BelowOperands, 1, InvokeKind::CallClassMethod},
}};

bool isDataStack(const RunProvider* rp, const ValueStack* cs) noexcept {
    return cs == &rp->dataStack;
}

const Value& scanForReceiver(ValueStack& cs, bool fromBottom) {
    for (int32_t i = 0; i < cs.len(); i++) {
        const Value& v = fromBottom ? cs.get(i) : cs.at(i);
        if (!isMemberRef(v)) return v;
    }
    raise("pairFromCS: no receiver on context stack");
}

const Value& findReceiver(RunProvider* rp, ValueStack& cs, int32_t layout, int32_t n) {
    const bool onDS = isDataStack(rp, &cs);
    switch (layout) {
    case ReceiverLayout::Top:
        return cs.peek();
    case ReceiverLayout::BelowOperands:
        if (!onDS) return cs.peek();
        if (n < 0 || n >= cs.len()) raisef("pairFromCS: need receiver below %d operand(s)", n);
        return cs.at(n);
    case ReceiverLayout::StackBottom:
        if (!onDS) raise("pairFromCS: stack-bottom layout requires DS context stack");
        return scanForReceiver(cs, true);
    case ReceiverLayout::TopmostValue:
        return scanForReceiver(cs, false);
    default:
        raisef("pairFromCS: unknown layout %d", layout);
    }
}

// Operand count of the native-invoke kinds: the value and its key or name, the value and
// two indexes, or one operand.
int32_t nativeInvokeOperands(int32_t kind) noexcept {
    switch (kind) {
    case InvokeKind::SetByOrdinal:
    case InvokeKind::SetByKey:
    case InvokeKind::SetProperty:
    case InvokeKind::SetClassProperty:
        return 2;
    case InvokeKind::SetByMultiIndex:
        return 3;
    default:
        return 1;
    }
}

// The receiver of `@[]` or `![]` where it lies on the context stack, its type and items
// metadata, and the depth it lies at (the operand count).
struct MultiIndexReceiver {
    const Value* value;
    const Type* type;
    const ItemsMetadata* items;
    int32_t operands;
};

// Fills in a candidate receiver's type and items record; false when it has none.
bool readItems(const Value& candidate, MultiIndexReceiver& r) {
    const Object* o = candidate.asObject();
    if (!o || !o->isTyped()) return false;
    Type* t = o->orvekType();
    const ItemsMetadata* im = t ? t->getItemsMetadata() : nullptr;
    if (!im) return false;
    r = {&candidate, t, im, 0};
    return true;
}

// Whether the candidate's items take `arity` indexes and have the accessor the operation
// needs; if so, its operand count is filled in.
bool decidesArity(MultiIndexReceiver& r, int32_t arity, bool isSet) {
    const ItemsMetadata& im = *r.items;
    if (im.multiIndexArity != arity) return false;
    const bool has
        = isSet ? static_cast<bool>(im.setByMultiIndex) : static_cast<bool>(im.getByMultiIndex);
    if (!has) return false;
    r.operands = isSet ? arity + 1 : arity;
    return true;
}

[[noreturn]] void raiseNoMultiIndexReceiver(bool isSet) {
    raisef("%s: no multi-index receiver (arity 1..%d)", isSet ? "![]" : "@[]", kMaxMultiIndexArity);
}

MultiIndexReceiver findMultiIndexReceiver(RunFrame& frame, ValueStack& cs, bool isSet) {
    MultiIndexReceiver r;
    if (!isDataStack(frame.rp, &cs)) {
        // On another stack the receiver is its top whatever the arity, so only its own arity
        // can decide.
        if (cs.empty() || !readItems(cs.peek(), r)) raiseNoMultiIndexReceiver(isSet);
        const int32_t arity = r.items->multiIndexArity;
        if (arity < 1 || arity > kMaxMultiIndexArity || !decidesArity(r, arity, isSet))
            raiseNoMultiIndexReceiver(isSet);
        return r;
    }
    for (int32_t i = 1; i <= kMaxMultiIndexArity; i++) {
        const int32_t depth = isSet ? i + 1 : i;
        if (depth >= cs.len()) break;
        if (readItems(cs.at(depth), r) && decidesArity(r, i, isSet)) return r;
    }
    raiseNoMultiIndexReceiver(isSet);
}

// Disarms the stack context when the operation ends, a fault included.
struct ArmedContext {
    explicit ArmedContext(RunCtx& ctx)
        : c(ctx)
        , cs(ctx.useCS()) { }
    ~ArmedContext() { c.cs = nullptr; }
    RunCtx& c;
    ValueStack& cs;
};

// The handler of an operation on the armed stack context.
template <void (*Run)(RunFrame&, ValueStack&)> void onContext(RunCtx& c) {
    ArmedContext a(c);
    Run(c.frame, a.cs);
}

// The handler of an operation that also reads the sub-code cell.
template <void (*Run)(RunFrame&, ValueStack&, int32_t)> void onContextWithSubCode(RunCtx& c) {
    ArmedContext a(c);
    Run(c.frame, a.cs, c.subCode);
}

// The receiver of an item word with this many operands, or none when the stacks are short.
Object* receiverOf(ValueStack& cs, ValueStack& ds, int32_t operands) {
    const bool onDS = &cs == &ds;
    if (ds.len() < operands + (onDS ? 1 : 0) || cs.empty()) return nullptr;
    return (onDS ? cs.at(operands) : cs.peek()).asObject();
}

// The item words by key on a map, through the kernel's MapItems as the run loop's fused steps
// take them: each does what the map type's own accessor does, or answers false having done
// nothing (an absent key for `@{}`, a key the map does not take), so that the general
// dispatch runs with its faults. The receiver stays where it is below the operands, so it
// outlives the operation.
template <int32_t Kind> bool runMapItemsDirect(RunFrame& frame, ValueStack& cs) {
    ValueStack& ds = frame.rp->dataStack;
    constexpr int32_t operands = Kind == InvokeKind::SetByKey ? 2 : 1;
    Object* o = receiverOf(cs, ds, operands);
    MapItems* m = o ? asMapItems(o) : nullptr;
    if (!m) return false;
    Value key = ds.peek();
    if constexpr (Kind == InvokeKind::SetByKey) {
        Value v = ds.at(1);
        if (!m->fastPut(key, v)) return false;
        ds.pop();
        ds.pop();
        return true;
    } else {
        const bool done = Kind == InvokeKind::GetByKey ? m->fastGet(key) : m->fastHas(key);
        if (!done) return false;
        ds.pop();
        ds.push(std::move(key));
        return true;
    }
}

// `!()` and `!{}` take a value and an index or key; the others one operand.
template <int32_t Kind> void opCollection(RunCtx& c) {
    constexpr int32_t n = Kind == InvokeKind::SetByOrdinal || Kind == InvokeKind::SetByKey ? 2 : 1;
    ArmedContext a(c);
    if constexpr (Kind == InvokeKind::GetByKey || Kind == InvokeKind::SetByKey
        || Kind == InvokeKind::HasByKey) {
        // Maps take the item words by key on every step of map-heavy loops.
        if (c.frame.rp && runMapItemsDirect<Kind>(c.frame, a.cs)) return;
    }
    runCollectionOp(c.frame, a.cs, Kind, n);
}

ValueRef& valueRefOrFault(const Value& v) {
    ValueRef* ref = v.asObject() ? v.asObject()->asValueRef() : nullptr;
    if (!ref) raiseTypeMismatch("ValueRef", v);
    return *ref;
}

// The restriction test of a property reference, made on every use of `@` and `!`.
void checkRefAllowed(const RunFrame& frame, const Value& refValue) {
    if (const auto* pr = refValue.as<PropertyRef>(); pr && pr->property) {
        checkMemberRestrict(&frame, pr->property->restrict);
    }
}

} // namespace

TypeObjPair pairFromCS(RunProvider* rp, ValueStack* cs, int32_t layout, int32_t n) {
    if (!rp || !cs) raise("pairFromCS: nil RunProvider or context stack");
    if (cs->empty()) raise("pairFromCS: empty context stack");
    return newTypeObjPair(findReceiver(rp, *cs, layout, n));
}

void runTypeMemberDispatchOpcode(RunFrame& frame, ValueStack& cs, int32_t dispatchId) {
    if (!frame.rp) raise("typeMemberDispatch: nil frame");
    const bool known = dispatchId >= 0 && dispatchId < static_cast<int32_t>(kDispatchRows.size());
    const DispatchRow row = known ? kDispatchRows[static_cast<size_t>(dispatchId)]
                                  : DispatchRow {ReceiverLayout::BelowOperands, 1, -1};
    const TypeObjPair pair = pairFromCS(frame.rp, &cs, row.layout, row.n);
    if (!pair.typ) raise("typeMemberDispatch: nil ths.Typ");
    ValueStack& ds = frame.rp->dataStack;
    if (dispatchId == 2 || dispatchId == 3) {
        Value index = ds.pop();
        if (!index.isInt()) raisef("typeMemberDispatch: index is %T, want Int", index);
        typeInvokeByKind(pair.typ, &frame, pair, dispatchId, index.asInt());
        return;
    }
    if (dispatchId == 4 || dispatchId == 5) {
        typeInvoke(pair.typ, &frame, &cs, pair, row.invokeKind);
        return;
    }
    Value holder;
    const std::string_view name = popNameFromStack(ds, holder);
    if (!known) raisef("typeMemberDispatch: unknown kind %d", dispatchId);
    typeInvokeNamed(pair.typ, &frame, &cs, pair, row.invokeKind, name);
}

void runNativeInvokeOpcode(RunFrame& frame, ValueStack& cs, int32_t invokeKind) {
    if (!frame.rp) raise("runNativeInvoke: nil RunFrame");
    const TypeObjPair pair = pairFromCS(
        frame.rp, &cs, ReceiverLayout::BelowOperands, nativeInvokeOperands(invokeKind));
    if (!pair.typ) raise("runNativeInvoke: nil ths");
    typeInvoke(pair.typ, &frame, &cs, pair, invokeKind);
}

void runCollectionOp(RunFrame& frame, ValueStack& cs, int32_t kind, int32_t n) {
    if (!frame.rp) raise("runCollectionOp: nil frame");
    const std::string_view word = kind >= 0 && kind < static_cast<int32_t>(kCollectionWords.size())
        ? kCollectionWords[static_cast<size_t>(kind)]
        : std::string_view("collection op");
    const bool onDS = isDataStack(frame.rp, &cs);
    if (onDS && n >= cs.len()) raisef("%s: need receiver below %d operand(s)", word, n);
    if (!onDS && cs.empty()) raisef("%s: empty context stack", word);
    const int32_t layout = onDS ? ReceiverLayout::BelowOperands : ReceiverLayout::Top;
    const TypeObjPair pair = pairFromCS(frame.rp, &cs, layout, n);
    typeInvoke(pair.typ, &frame, &cs, pair, kind);
}

int32_t peekMultiIndexOperandCount(RunFrame& frame, ValueStack& cs, bool isSet) {
    return findMultiIndexReceiver(frame, cs, isSet).operands;
}

// The receiver is used where it lies, below the operands the word pops: matrix loops run these
// words on every cell, and a paired copy of the receiver would count a reference up and down.
void runAtMulti(RunFrame& frame, ValueStack& cs) {
    if (!frame.rp) raise("runCollectionOp: nil frame");
    const MultiIndexReceiver r = findMultiIndexReceiver(frame, cs, false);
    if (itemsAtInts(*r.items, frame.rp->dataStack, *r.value, false)) return;
    itemsInvokeMultiIndex(*r.type, *r.items, frame, *r.value, false);
}

void runBangMulti(RunFrame& frame, ValueStack& cs) {
    if (!frame.rp) raise("runCollectionOp: nil frame");
    const MultiIndexReceiver r = findMultiIndexReceiver(frame, cs, true);
    if (itemsAtInts(*r.items, frame.rp->dataStack, *r.value, true)) return;
    itemsInvokeMultiIndex(*r.type, *r.items, frame, *r.value, true);
}

void runFetch(RunFrame& frame, ValueStack& cs) {
    if (!frame.rp) raise("runFetch: nil frame");
    if (cs.empty()) raise("@: empty context stack");
    Value refValue = cs.pop();
    ValueRef& ref = valueRefOrFault(refValue);
    checkRefAllowed(frame, refValue);
    frame.rp->dataStack.push(ref.fetch());
}

void runStore(RunFrame& frame, ValueStack& cs) {
    if (!frame.rp) raise("runStore: nil frame");
    ValueStack& ds = frame.rp->dataStack;
    if (ds.empty()) raise("!: empty data stack");
    if (cs.empty()) raise("!: empty context stack");
    Value refValue = cs.pop();
    ValueRef& ref = valueRefOrFault(refValue);
    checkRefAllowed(frame, refValue);
    Value v = ds.pop();
    refuseStoredMethodRef(&frame, v);
    ref.store(v);
}

// A PropertyRef is taken off and nothing else happens: it names no method to call.
void runMethodInvoke(RunFrame& frame, ValueStack& cs) {
    if (!frame.rp) raise("runMethodInvoke: nil frame");
    if (cs.empty()) raise("^: empty context stack");
    Value top = cs.pop();
    if (const auto* mr = top.as<MethodRef>()) {
        if (!mr->parent.typ) raise("resolveMethodRefParent: nil ref or Parent");
        mr->invoke(&frame);
        return;
    }
    if (!top.as<PropertyRef>()) raisef("^: TOS is %T, want MethodRef", top);
}

namespace {

constexpr OpHandlerRow kOps[] = {
    {Op::Fetch, onContext<runFetch>},
    {Op::Store, onContext<runStore>},
    {Op::MethodInvoke, onContext<runMethodInvoke>},
    {Op::TypeMemberDispatch, onContextWithSubCode<runTypeMemberDispatchOpcode>},
    {Op::NativeInvoke, onContextWithSubCode<runNativeInvokeOpcode>},
    {Op::AtIndex, opCollection<InvokeKind::GetByOrdinal>},
    {Op::BangIndex, opCollection<InvokeKind::SetByOrdinal>},
    {Op::AtBrace, opCollection<InvokeKind::GetByKey>},
    {Op::BangBrace, opCollection<InvokeKind::SetByKey>},
    {Op::QueryBrace, opCollection<InvokeKind::HasByKey>},
    {Op::AtMulti, onContext<runAtMulti>},
    {Op::BangMulti, onContext<runBangMulti>},
};
constexpr LinkedLibrary kMemberWords {"types/members", Library::Core, {}, kOps, {}};

} // namespace

ORVEK_LINKED_LIBRARY(kMemberWords)

} // namespace orvek
