// Colon-frame sub-stacks, made on their first push.
#include "kernel/colon_frame.h"

namespace orvek {

// The checks come before the first pop, so a refused depth leaves the stack as it was. Truncating
// a stack of 5 to depth 3 pops two; a depth equal to the length pops nothing.
template <class S> void truncateStackTo(S* stack, int32_t depth, std::string_view label) {
    if (depth < 0) raise("ColonFrameMark.Truncate: negative depth for " + std::string(label));
    // A sub-stack never made reports length 0, so a depth of 0 noted then is met here with nothing
    // to do, while a larger one could not be restored.
    if (!stack) {
        if (depth != 0)
            raise("ColonFrameMark.Truncate: nil " + std::string(label) + " below try-entry depth");
        return;
    }
    if (stack->len() < depth)
        raise("ColonFrameMark.Truncate: " + std::string(label) + " shallower than try-entry depth");
    while (stack->len() > depth)
        stack->pop();
}

// The header only declares the template, so callers in other source files link against these two
// instantiations; another stack type needs its own line here.
template void truncateStackTo(ValueStack*, int32_t, std::string_view);
template void truncateStackTo(Stack<Ref<ContextMark>>*, int32_t, std::string_view);

void ColonFrameMark::pushCatchMark(std::shared_ptr<CatchMark> m) {
    // A reference to the owning pointer, so the stack made below stays in the frame's extras for
    // later pushes.
    auto& marks = extras().catchMarks;
    if (!marks) marks = std::make_unique<Stack<std::shared_ptr<CatchMark>>>("colonCatch", 8, 32);
    marks->push(std::move(m));
}

CatchMark* ColonFrameMark::getCatchMark() const {
    // The caller gets a borrowed pointer; the stack keeps its share of the mark.
    if (!x_ || !x_->catchMarks || x_->catchMarks->empty()) return nullptr;
    return x_->catchMarks->topUnchecked().get();
}

std::shared_ptr<CatchMark> ColonFrameMark::popCatchMark() {
    if (!x_ || !x_->catchMarks) raise("ColonFrameMark.PopCatchMark: catchMarks is nil");
    return x_->catchMarks->pop();
}

void ColonFrameMark::pushContextMark(Ref<ContextMark> m) {
    auto& marks = extras().ctxMarks;
    if (!marks) marks = std::make_unique<Stack<Ref<ContextMark>>>("colonCtxMarks", 64, 32);
    marks->push(std::move(m));
}

Ref<ContextMark> ColonFrameMark::getClearContextMark() {
    // Having no mark is an ordinary answer here, which lets takeContextMarkFromRS go on to the
    // next frame; takeContextMark faults instead when the stack was never made.
    if (!x_ || !x_->ctxMarks || x_->ctxMarks->empty()) return nullptr;
    return x_->ctxMarks->pop();
}

Ref<ContextMark> ColonFrameMark::takeContextMark() {
    if (!x_ || !x_->ctxMarks) raise("ColonFrameMark.TakeContextMark: ctxMarks is nil");
    return x_->ctxMarks->pop();
}

void ColonFrameMark::pushIterator(Value it) {
    auto& iters = extras().iters;
    if (!iters) iters = std::make_unique<ValueStack>("colonIters", 8, 32);
    iters->push(std::move(it));
}

Value ColonFrameMark::popIterator() {
    if (!x_ || !x_->iters) raise("ColonFrameMark.PopIterator: iters is nil");
    return x_->iters->pop();
}

void ColonFrameMark::raiseNoIters(const char* who) {
    raisef("ColonFrameMark.%s: iters is nil", who);
}

void ColonFrameMark::truncateItersTo(int32_t depth) {
    truncateStackTo(x_ ? x_->iters.get() : nullptr, depth, "iters");
}

void ColonFrameMark::pushSwitchTarget(Value v) {
    auto& targets = extras().switchTargets;
    if (!targets) targets = std::make_unique<ValueStack>("colonSwitchTargets", 3, 32);
    targets->push(std::move(v));
}

Value& ColonFrameMark::switchTargetAt(int32_t index) {
    if (!x_ || !x_->switchTargets) raise("ColonFrameMark.SwitchTargetAt: switchTargets is nil");
    return x_->switchTargets->at(index);
}

Value ColonFrameMark::popSwitchTarget() {
    if (!x_ || !x_->switchTargets) raise("ColonFrameMark.PopSwitchTarget: switchTargets is nil");
    return x_->switchTargets->pop();
}

void ColonFrameMark::dropSwitchTarget() {
    popSwitchTarget();
}

void ColonFrameMark::truncateSwitchTargetsTo(int32_t depth) {
    truncateStackTo(x_ ? x_->switchTargets.get() : nullptr, depth, "switchTargets");
}

void ColonFrameMark::truncateCtxMarksTo(int32_t depth) {
    truncateStackTo(x_ ? x_->ctxMarks.get() : nullptr, depth, "ctxMarks");
}

Value& ColonFrameMark::getLocals() {
    // Asking for the locals makes the extras if there are none, and the reference holds only until
    // the frame is released.
    return extras().locals;
}

int32_t ColonFrameMark::popSubRet() {
    if (!x_ || x_->subRets.empty()) raise("retsub: no sub-word return point saved");
    const int32_t ip = x_->subRets.back();
    x_->subRets.pop_back();
    return ip;
}

ColonFrameMark& ensureInnermostColonFrameMark(ReturnStack& rs) {
    // The reference points into the return stack's vector, so a later push that grows the vector
    // leaves it dangling.
    if (rs.len() == 0) return rs.pushNew(kStopCell);
    return rs.topUnchecked();
}

Ref<ContextMark> takeContextMarkFromRS(ReturnStack& rs) {
    // at(0) is the top frame, so the search runs from the innermost outwards and stops at the
    // first mark found.
    for (int32_t i = 0; i < rs.len(); i++) {
        Ref<ContextMark> m = rs.at(i).getClearContextMark();
        if (m) return m;
    }
    return rs.topLevelFrame().getClearContextMark();
}

} // namespace orvek
