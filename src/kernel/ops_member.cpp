// Variables, type words and the reference words: data-table slot references, `@`, `!`,
// compiled member paths and the pushing of a type.
#include "frontend/compound.h"
#include "kernel/ops.h"
#include "kernel/run_loop.h"
#include "session/modules.h"
#include "types/type_registrar.h"
#include "types/value_ref.h"

namespace orvek {

namespace {

// Words here reach storage through `ValueRef` objects. The variable words push a `DTSlotRef` on
// the context stack; fetch and store pop such a reference, disarm the context stack and then read
// or write through it. Restricted properties are checked between finding the reference and using
// it. Other handlers resolve a type index to its `Type` object or hand the current frame to
// `handleCompound`.
void checkPropertyRefAllowed(RunCtx& c, ValueRef* ref) {
    auto* pr = dynamic_cast<PropertyRef*>(ref);
    if (!pr || !pr->PM || pr->PM->restrict == 0) return;
    // One shared bit is enough to refuse: property bits 2 against task bits 3 give 2 and fault,
    // against task bits 1 they give 0 and pass. Without a task a restricted property is refused
    // outright.
    if (!c.task || (c.task->restrict & pr->PM->restrict) != 0) raise("operation not allowed");
}

ValueRef& valueRefOrFault(const Value& v) {
    // A value without an object and an object that is no `ValueRef` end in the same type fault.
    ValueRef* ref = v.asObject() ? v.asObject()->asValueRef() : nullptr;
    if (!ref) raiseTypeMismatch("ValueRef", v);
    return *ref;
}

void opFetch(RunCtx& c) {
    ValueStack& s = c.useCS();
    if (s.empty()) raise("@: empty context stack");
    Value refVal = s.pop();
    c.cs = nullptr;
    ValueRef& ref = valueRefOrFault(refVal);
    checkPropertyRefAllowed(c, &ref);
    c.ds().push(ref.fetch());
}

void opStore(RunCtx& c) {
    ValueStack& s = c.useCS();
    if (c.ds().empty()) raise("!: empty data stack");
    if (s.empty()) raise("!: empty context stack");
    Value refVal = s.pop();
    c.cs = nullptr;
    ValueRef& ref = valueRefOrFault(refVal);
    checkPropertyRefAllowed(c, &ref);
    // The value is popped after the permission check, so a refused store leaves it on the data
    // stack. If the context stack is the data stack, the reference lies on top and the value
    // beneath it.
    Value v = c.ds().pop();
    ref.store(v);
}

void doVar(RunCtx& c, DictionaryContext* dc) {
    ValueStack& s = c.useCS();
    const int32_t idx = popInt(c.ds());
    s.push(Value::ofObject(new DTSlotRef(dc->dt, idx)));
    c.cs = nullptr;
}

void opDoVar(RunCtx& c) {
    doVar(c, c.execDC);
}

void opBootstrapDoVar(RunCtx& c) {
    // Takes the global dictionary context whatever code is executing, where `opDoVar` takes the
    // executing one.
    doVar(c, globalDC());
}

void opHandleCompound(RunCtx& c) {
    handleCompound(c.frame);
}

void opPushType(RunCtx& c) {
    const auto code = static_cast<uint32_t>(c.subCode);
    const VirtAddr a = decodeVirt(code);
    // Module 0 means the executing dictionary, or the global one when nothing is executing;
    // another module number is looked up among the modules.
    DictionaryContext* dc = a.module != 0 ? Modules::instance().dcForModule(a.module) : (c.execDC ? c.execDC : globalDC());
    if (!dc || !dc->tr) raise("pushType: nil DictionaryContext or TypeRegistrar");
    Type* t = dc->tr->getByTypeIdx(a.index);
    if (!t) raisef("pushType: unknown VirtTypeIdx %d (module idx %d)", c.subCode, a.index);
    c.ds().push(Value::ofObject(t));
}

} // namespace

void registerMemberOps() {
    setOpHandler(op(Op::Fetch), opFetch);
    setOpHandler(op(Op::Store), opStore);
    setOpHandler(op(Op::DoVar), opDoVar);
    setOpHandler(op(Op::BootstrapDoVar), opBootstrapDoVar);
    setOpHandler(op(Op::HandleCompound), opHandleCompound);
    setOpHandler(op(Op::PushType), opPushType);
}

} // namespace orvek
