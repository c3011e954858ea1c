// Stack words and stack-context selection. Words flagged RequiresStackContext work on the
// armed stack and disarm it; the "d" words and the transfers always use the data stack.
#include "kernel/compiler_state.h"
#include "kernel/linked_library.h"
#include "kernel/ops.h"
#include "kernel/run_loop.h"

namespace orvek {

namespace {

// The stack context for one word: disarmed when the word completes, or when it faults.
struct UsingCS {
    // The stack is chosen once, on entry, and the word then works through `s`. That may be the
    // data stack itself, which matters to words that use both.
    explicit UsingCS(RunCtx& c)
        : ctx(c)
        , s(c.useCS()) { }
    ~UsingCS() { ctx.cs = nullptr; }
    RunCtx& ctx;
    ValueStack& s;
};

void opQDup(RunCtx& c) {
    UsingCS u(c);
    // A true top is doubled and a false one left single: 5 becomes 5 5, while 0 stays 0. A value
    // without a truth value faults in `anyToTruthy`.
    if (anyToTruthy(u.s.peek())) u.s.push(u.s.peek());
}

void opDup2(RunCtx& c) {
    UsingCS u(c);
    // Index 0 is the top. Both values are copied before the first push, since a push shifts the
    // indices. 1 2 becomes 1 2 1 2.
    Value b = u.s.at(0);
    Value a = u.s.at(1);
    u.s.push(std::move(a));
    u.s.push(std::move(b));
}

// There is no `UsingCS` here, so an armed stack stays armed for a later word.
void opDDup2(RunCtx& c) {
    ValueStack& s = c.ds();
    Value b = s.at(0);
    Value a = s.at(1);
    s.push(std::move(a));
    s.push(std::move(b));
}

void opDrop2(RunCtx& c) {
    UsingCS u(c);
    u.s.pop();
    u.s.pop();
}

void opDDrop2(RunCtx& c) {
    c.ds().pop();
    c.ds().pop();
}

void opNip(RunCtx& c) {
    UsingCS u(c);
    // The top is held aside while the value under it is dropped: 1 2 becomes 2.
    Value b = u.s.pop();
    u.s.pop();
    u.s.push(std::move(b));
}

void opTuck(RunCtx& c) {
    UsingCS u(c);
    Value b = u.s.pop();
    Value a = u.s.pop();
    // Pushed as a copy because `b` is needed again on top; the last push may move it. 1 2 becomes
    // 2 1 2.
    u.s.push(b);
    u.s.push(std::move(a));
    u.s.push(std::move(b));
}

void opPick(RunCtx& c) {
    UsingCS u(c);
    // The index comes from the data stack and is popped before the lookup. If that is also the
    // context stack, index 0 means the value that lay just under the index: 10 20 30 1 becomes 10
    // 20 30 20.
    Value n = c.ds().pop();
    int32_t idx;
    if (n.isInt()) {
        idx = n.asInt();
    } else if (n.isUint()) {
        idx = static_cast<int32_t>(n.asUint());
    } else {
        raisef("OpPick: invalid index type: %T", n);
    }
    u.s.push(u.s.at(idx));
}

void opRot(RunCtx& c) {
    UsingCS u(c);
    // Takes out the third value from the top and puts it back on top: 1 2 3 becomes 2 3 1.
    Value v = u.s.removeAt(2);
    u.s.push(std::move(v));
}

template <int From, int To> void transfer(RunCtx& c) {
    // The selectors are constants from the table below, so there is no range test like the one in
    // `opCSSelectFromDS`.
    ValueStack* from = c.rp->stackBySelector(From);
    ValueStack* to = c.rp->stackBySelector(To);
    to->push(from->pop());
}

template <int Sel> void dropFrom(RunCtx& c) {
    c.rp->stackBySelector(Sel)->pop();
}

void opRPeek(RunCtx& c);

void opDepth(RunCtx& c) {
    UsingCS u(c);
    // The length is read before the push, so a count of the data stack leaves out the result
    // itself: three values give 3.
    c.ds().push(Value::ofInt(u.s.len()));
}

// The value stays where it is and the Bool goes on top of it. A value that is no object counts as
// untyped.
void opIsTyped(RunCtx& c) {
    const Value& v = c.ds().peek();
    const bool typed = v.isObject() && v.asObject()->isTyped();
    c.ds().push(Value::ofBool(typed));
}

void opDSto(RunCtx& c) {
    UsingCS u(c);
    Value v = c.ds().pop();
    u.s.push(std::move(v));
}

void opToDS(RunCtx& c) {
    UsingCS u(c);
    Value v = u.s.pop();
    c.ds().push(std::move(v));
}

void opPeek(RunCtx& c) {
    UsingCS u(c);
    c.ds().push(u.s.peek());
}

void opCompileCSSelect(RunCtx& c) {
    refuseSystemCell(c);
    // Outside compilation the word returns without popping, and the selector stays on the data
    // stack.
    if (!c.task->isCompiling()) return;
    const int32_t sel = popInt(c.ds());
    // The opcode must come first and its selector in the cell after it.
    c.task->compilerState->appendCT(op(Op::DoCSSelect));
    c.task->compilerState->appendCT(sel);
}

void opCSSelectFromDS(RunCtx& c) {
    refuseSystemCell(c);
    const int32_t sel = popInt(c.ds());
    ValueStack* s = c.rp->stackBySelector(sel);
    if (!s) raisef("armCs: selector %d out of range [0,%d)", sel, RunProvider::kStackSelectors);
    // Arms the stack and leaves it armed, so `UsingCS` must not be used here: its destructor would
    // disarm the stack before the next word could take it.
    c.cs = s;
}

// A colon frame seen from the language: its return point and return context.
class ColonFrameView final : public Object {
public:
    explicit ColonFrameView(int32_t ip)
        : lastIP(ip) { }
    // A copy taken at the time of the peek; later changes to the return stack do not show in it.
    int32_t lastIP;
    std::string hostTypeName() const override { return "ColonFrameMark"; }
};

void opRPeek(RunCtx& c) {
    refuseSystemCell(c);
    c.ds().push(Value::ofObject(new ColonFrameView(c.rp->returnStack.peek().lastIP)));
}

// Selector 0 is the data stack and 1 to 4 are the stacks that the rows call TS, XS, YS and ZS.
// Selector 5 appears in the `ODrop` row alone.
constexpr OpHandlerRow kStackOps[] = {
    {Op::QDup, opQDup},
    {Op::Dup2, opDup2},
    {Op::DDup2, opDDup2},
    {Op::Drop2, opDrop2},
    {Op::DDrop2, opDDrop2},
    {Op::Nip, opNip},
    {Op::Tuck, opTuck},
    {Op::Pick, opPick},
    {Op::Rot, opRot},
    {Op::DStoTS, transfer<0, 1>},
    {Op::TStoDS, transfer<1, 0>},
    {Op::TDrop, dropFrom<1>},
    {Op::RPeek, opRPeek},
    {Op::XStoDS, transfer<2, 0>},
    {Op::DStoXS, transfer<0, 2>},
    {Op::XDrop, dropFrom<2>},
    {Op::YStoDS, transfer<3, 0>},
    {Op::DStoYS, transfer<0, 3>},
    {Op::YDrop, dropFrom<3>},
    {Op::ZStoDS, transfer<4, 0>},
    {Op::DStoZS, transfer<0, 4>},
    {Op::ZDrop, dropFrom<4>},
    {Op::Depth, opDepth},
    {Op::IsTyped, opIsTyped},
    {Op::DSto, opDSto},
    {Op::ToDS, opToDS},
    {Op::Peek, opPeek},
    {Op::ODrop, dropFrom<5>},
    {Op::CompileCSSelect, opCompileCSSelect},
    {Op::CSSelectFromDS, opCSSelectFromDS},
};
constexpr LinkedLibrary kStackWords {"kernel/stack", Library::Core, {}, kStackOps, {}};

} // namespace

ORVEK_LINKED_LIBRARY(kStackWords)

} // namespace orvek
