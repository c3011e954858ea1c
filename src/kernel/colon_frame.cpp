// Colon-frame sub-stacks, made on their first push.
#include "kernel/colon_frame.h"

namespace orvek {

template <class S> void truncateStackTo(S* stack, int32_t depth, std::string_view label) {
    if (depth < 0) raise("ColonFrameMark.Truncate: negative depth for " + std::string(label));
    if (!stack) {
        if (depth != 0) raise("ColonFrameMark.Truncate: nil " + std::string(label) + " below try-entry depth");
        return;
    }
    if (stack->len() < depth) raise("ColonFrameMark.Truncate: " + std::string(label) + " shallower than try-entry depth");
    while (stack->len() > depth) stack->pop();
}

template void truncateStackTo(ValueStack*, int32_t, std::string_view);

void ColonFrameMark::pushCatchMark(std::shared_ptr<CatchMark> m) {
    if (!catchMarks) catchMarks = std::make_unique<Stack<std::shared_ptr<CatchMark>>>("colonCatch", 8, 32);
    catchMarks->push(std::move(m));
}

CatchMark* ColonFrameMark::getCatchMark() const {
    if (!catchMarks || catchMarks->empty()) return nullptr;
    return catchMarks->topUnchecked().get();
}

std::shared_ptr<CatchMark> ColonFrameMark::popCatchMark() {
    if (!catchMarks) raise("ColonFrameMark.PopCatchMark: catchMarks is nil");
    return catchMarks->pop();
}

void ColonFrameMark::pushContextMark(Ref<ContextMark> m) {
    if (!ctxMarks) ctxMarks = std::make_unique<Stack<Ref<ContextMark>>>("colonCtxMarks", 64, 32);
    ctxMarks->push(std::move(m));
}

Ref<ContextMark> ColonFrameMark::getClearContextMark() {
    if (!ctxMarks || ctxMarks->empty()) return nullptr;
    return ctxMarks->pop();
}

Ref<ContextMark> ColonFrameMark::takeContextMark() {
    if (!ctxMarks) raise("ColonFrameMark.TakeContextMark: ctxMarks is nil");
    return ctxMarks->pop();
}

void ColonFrameMark::pushIterator(Value it) {
    if (!iters) iters = std::make_unique<ValueStack>("colonIters", 8, 32);
    iters->push(std::move(it));
}

Value ColonFrameMark::popIterator() {
    if (!iters) raise("ColonFrameMark.PopIterator: iters is nil");
    return iters->pop();
}

void ColonFrameMark::dropIterator() {
    popIterator();
}

Value& ColonFrameMark::peekIterator() {
    if (!iters) raise("ColonFrameMark.PeekIterator: iters is nil");
    return iters->peek();
}

Value& ColonFrameMark::iteratorAt(int32_t index) {
    if (!iters) raise("ColonFrameMark.IteratorAt: iters is nil");
    return iters->at(index);
}

void ColonFrameMark::truncateItersTo(int32_t depth) {
    truncateStackTo(iters.get(), depth, "iters");
}

void ColonFrameMark::pushSwitchTarget(Value v) {
    if (!switchTargets) switchTargets = std::make_unique<ValueStack>("colonSwitchTargets", 3, 32);
    switchTargets->push(std::move(v));
}

Value& ColonFrameMark::switchTargetAt(int32_t index) {
    if (!switchTargets) raise("ColonFrameMark.SwitchTargetAt: switchTargets is nil");
    return switchTargets->at(index);
}

Value ColonFrameMark::popSwitchTarget() {
    if (!switchTargets) raise("ColonFrameMark.PopSwitchTarget: switchTargets is nil");
    return switchTargets->pop();
}

void ColonFrameMark::dropSwitchTarget() {
    popSwitchTarget();
}

void ColonFrameMark::truncateSwitchTargetsTo(int32_t depth) {
    truncateStackTo(switchTargets.get(), depth, "switchTargets");
}

void ColonFrameMark::truncateCtxMarksTo(int32_t depth) {
    if (depth < 0) raise("ColonFrameMark.Truncate: negative depth for ctxMarks");
    if (!ctxMarks) {
        if (depth != 0) raise("ColonFrameMark.Truncate: nil ctxMarks below try-entry depth");
        return;
    }
    if (ctxMarks->len() < depth) raise("ColonFrameMark.Truncate: ctxMarks shallower than try-entry depth");
    while (ctxMarks->len() > depth) ctxMarks->pop();
}

int32_t ColonFrameMark::popSubRet() {
    if (subRets.empty()) raise("retsub: no sub-word return point saved");
    const int32_t ip = subRets.back();
    subRets.pop_back();
    return ip;
}

ColonFrameMark& ensureInnermostColonFrameMark(ReturnStack& rs) {
    if (rs.len() == 0) return rs.pushNew(kStopCell);
    return rs.topUnchecked();
}

Ref<ContextMark> takeContextMarkFromRS(ReturnStack& rs) {
    for (int32_t i = 0; i < rs.len(); i++) {
        Ref<ContextMark> m = rs.at(i).getClearContextMark();
        if (m) return m;
    }
    return nullptr;
}

} // namespace orvek
