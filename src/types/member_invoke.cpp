// Reading, writing and calling members, with the restriction-mask test of each member.
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "types/type.h"

namespace orvek {

namespace {

// A member's bits name what a task must not be restricted in: one shared bit is enough to refuse.
// With restrict 0x4, a task mask of 0x6 faults and 0x3 passes. No frame or task counts as refused,
// unless the member has no bits.
void checkRestrict(RunFrame* frame, uint32_t restrict) {
    if (restrict == 0) return;
    if (!frame || !frame->task || (frame->task->restrict & restrict) != 0) raise("operation not allowed");
}

} // namespace

Value PropertyMetadata::getValue(const Value& receiver) const {
    if (!get) raisef("PropertyMetadata.GetValue: no get for %q", name);
    return get(receiver);
}

void PropertyMetadata::setValue(const Value& receiver, const Value& v) const {
    if (!set) raisef("PropertyMetadata.SetValue: read-only %q", name);
    set(receiver, type ? type->checkCoerce(v) : v);
}

void PropertyMetadata::invokeGet(RunFrame* frame, const TypeObjPair& pair) const {
    checkRestrict(frame, restrict);
    Value v = getValue(pair.obj);
    if (!frame || !frame->rp) raise("pushFetchResult: nil RunFrame");
    frame->rp->dataStack.push(std::move(v));
}

void PropertyMetadata::invokeSet(RunFrame* frame, const TypeObjPair& pair) const {
    if (!frame || !frame->rp) raise("PropertyMetadata.invokeSet: nil frame");
    // Tested before the pop, so a refused write leaves its operand on the stack.
    checkRestrict(frame, restrict);
    if (frame->rp->dataStack.empty()) raise("PropertyMetadata.invokeSet: empty DS");
    Value v = frame->rp->dataStack.pop();
    setValue(pair.obj, v);
}

void MethodMetadata::invokeCall(RunFrame* frame, const TypeObjPair& pair) const {
    if (!call) raisef("MethodMetadata.invokeCall: nil call for %q", name);
    checkRestrict(frame, restrict);
    // Without a run an unrestricted call quietly does nothing.
    if (!frame || !frame->rp) return;
    call(frame, pair);
}

} // namespace orvek
