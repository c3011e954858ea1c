// Control flow that works on colon frames: interrupts, sub-routine jumps, foreach
// iterators, switch targets, locals and context marks.
#include "kernel/core_hooks.h"
#include "kernel/iterator.h"
#include "kernel/linked_library.h"
#include "kernel/ops.h"
#include "kernel/run_loop.h"
#include "kernel/thread_sharing.h"

#include <mutex>

namespace orvek {

namespace {

ColonFrameMark& innermost(RunCtx& c) {
    return c.rp->returnStack.peek();
}

void opInterrupt(RunCtx& c) {
    const int32_t offset = popInt(c.ds());
    const int32_t module = popInt(c.ds());
    c.nest(module, offset);
}

// Sub-word calls nest within one frame; they may go as deep as colon calls may, and a
// sub-word that calls itself without end meets the same overflow fault instead of growing
// its frame until memory runs out.
void opBrSub(RunCtx& c) {
    const int32_t off = c.readOperand();
    ReturnStack& rs = c.rp->returnStack;
    ColonFrameMark& frame = innermost(c);
    if (frame.subRetsLen() >= rs.maxSize()) raiseStackOverflow(rs.name());
    frame.pushSubRet(c.ip);
    c.jumpTo(relativeJumpTarget(c.ip, off));
}

void opRetSub(RunCtx& c) {
    c.ip = innermost(c).popSubRet();
}

void opTryGetIter(RunCtx& c) {
    ValueStack& ds = c.ds();
    Value& top = ds.peek();
    Object* o = top.asObject();
    if (o && o->asIterator()) {
        ds.push(Value::ofBool(true));
    } else if (Iterable* it = o ? o->asIterable() : nullptr) {
        Value iter = it->getIter();
        ds.topUnchecked() = std::move(iter);
        ds.push(Value::ofBool(true));
    } else {
        ds.push(Value::ofBool(false));
    }
}

Iterator& iterOrFault(const Value& v) {
    Iterator* it = iteratorOf(v);
    if (!it) raiseTypeMismatch("Iterator", v);
    return *it;
}

// One step or read of a loop's iterator. Once threads may share values, an iterator the program
// holds besides the loop may be walked by another pip at this moment, a wrong program: the
// walker that finds the iterator's walk lock taken faults, naming it, where both would change
// its state at once. It does not wait, since the other may be waiting on a pipe or a file.
template <class Step> auto walkAlone(const Value& v, Step step) {
    Iterator& it = iterOrFault(v);
    if (!threadsMayShare() || v.asObject()->heldOnce()) return step(it);
    if (!it.walkLock().try_lock())
        raisef("%s: one iterator walked by two pips at once", v.asObject()->hostTypeName());
    std::lock_guard held(it.walkLock(), std::adopt_lock);
    return step(it);
}

void opForeachTop(RunCtx& c) {
    const bool more
        = walkAlone(innermost(c).peekIterator(), [](Iterator& it) { return it.getNext(); });
    c.ds().push(Value::ofBool(more));
}

template <int N> void opIterAt(RunCtx& c) {
    Value cur = walkAlone(innermost(c).iteratorAt(N), [](Iterator& it) { return it.current(); });
    c.ds().push(std::move(cur));
}

void opPushIter(RunCtx& c) {
    Value v = c.ds().pop();
    if (!iteratorOf(v)) raiseTypeMismatch("Iterator", v);
    innermost(c).pushIterator(std::move(v));
}

void opDropIter(RunCtx& c) {
    const Value it = innermost(c).popIterator();
    if (it.asObject()->heldOnce()) iteratorOf(it)->leaveLoop();
}

void opLocals(RunCtx& c) {
    Value& locals = innermost(c).getLocals();
    if (locals.isNull()) locals = newEmptyRecord();
    c.ds().push(locals);
}

void opPushSwitch(RunCtx& c) {
    Value v = c.ds().pop();
    innermost(c).pushSwitchTarget(std::move(v));
}

void opDropSwitch(RunCtx& c) {
    innermost(c).dropSwitchTarget();
}

template <int N> void opSwitchAt(RunCtx& c) {
    c.ds().push(innermost(c).switchTargetAt(N));
}

void opMarkContext(RunCtx& c) {
    ReturnStack& rs = c.rp->returnStack;
    ColonFrameMark& f = rs.len() == 0 ? rs.topLevelFrame() : rs.topUnchecked();
    auto m = makeRef<ContextMark>();
    for (int32_t sel = 0; sel < 6; sel++)
        m->stacks[static_cast<size_t>(sel)] = c.rp->stackBySelector(sel)->len();
    m->dict = c.execDC->dict->len();
    m->ct = c.execDC->ct->len();
    m->dt = c.execDC->dt->len();
    f.pushContextMark(std::move(m));
}

void opGetContextMark(RunCtx& c) {
    ValueStack& s = c.useCS();
    Ref<ContextMark> m = takeContextMarkFromRS(c.rp->returnStack);
    if (!m) raise("getContextMark: no ContextMark found");
    s.push(Value::of(m));
    c.cs = nullptr;
}

constexpr OpHandlerRow kControlOps[] = {
    {Op::Interrupt, opInterrupt},
    {Op::BrSub, opBrSub},
    {Op::RetSub, opRetSub},
    {Op::TryGetIter, opTryGetIter},
    {Op::ForeachLoopTop, opForeachTop},
    {Op::I, opIterAt<0>},
    {Op::J, opIterAt<1>},
    {Op::K, opIterAt<2>},
    {Op::PushIterator, opPushIter},
    {Op::DropIterator, opDropIter},
    {Op::Locals, opLocals},
    {Op::PushSwitch, opPushSwitch},
    {Op::DropSwitch, opDropSwitch},
    {Op::SwitchA, opSwitchAt<0>},
    {Op::SwitchB, opSwitchAt<1>},
    {Op::SwitchC, opSwitchAt<2>},
    {Op::MarkContext, opMarkContext},
    {Op::GetContextMark, opGetContextMark},
};
constexpr LinkedLibrary kControlWords {"kernel/control", Library::Core, {}, kControlOps, {}};

} // namespace

ORVEK_LINKED_LIBRARY(kControlWords)

} // namespace orvek
