// Stack words and stack-context selection. Words flagged RequiresStackContext work on the
// armed stack and disarm it; the "d" words and the transfers always use the data stack.
#include "kernel/compiler_state.h"
#include "kernel/ops.h"
#include "kernel/run_loop.h"

namespace orvek {

namespace {

// The stack context for one word: disarmed when the word completes, or when it faults.
struct UsingCS {
    explicit UsingCS(RunCtx& c)
        : ctx(c)
        , s(c.useCS()) { }
    ~UsingCS() { ctx.cs = nullptr; }
    RunCtx& ctx;
    ValueStack& s;
};

void opQDup(RunCtx& c) {
    UsingCS u(c);
    if (anyToTruthy(u.s.peek())) u.s.push(u.s.peek());
}

void opDup2(RunCtx& c) {
    UsingCS u(c);
    Value b = u.s.at(0);
    Value a = u.s.at(1);
    u.s.push(std::move(a));
    u.s.push(std::move(b));
}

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
    Value b = u.s.pop();
    u.s.pop();
    u.s.push(std::move(b));
}

void opTuck(RunCtx& c) {
    UsingCS u(c);
    Value b = u.s.pop();
    Value a = u.s.pop();
    u.s.push(b);
    u.s.push(std::move(a));
    u.s.push(std::move(b));
}

void opPick(RunCtx& c) {
    UsingCS u(c);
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
    Value v = u.s.removeAt(2);
    u.s.push(std::move(v));
}

template <int From, int To> void transfer(RunCtx& c) {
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
    c.ds().push(Value::ofInt(u.s.len()));
}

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
    if (!c.task->isCompiling()) return;
    const int32_t sel = popInt(c.ds());
    c.task->compilerState->appendCT(op(Op::DoCSSelect));
    c.task->compilerState->appendCT(sel);
}

void opCSSelectFromDS(RunCtx& c) {
    refuseSystemCell(c);
    const int32_t sel = popInt(c.ds());
    ValueStack* s = c.rp->stackBySelector(sel);
    if (!s) raisef("armCs: selector %d out of range [0,%d)", sel, RunProvider::kStackSelectors);
    c.cs = s;
}

// A colon frame seen from the language: its return point and return context.
class ColonFrameView final : public Object {
public:
    explicit ColonFrameView(int32_t ip)
        : lastIP(ip) { }
    int32_t lastIP;
    std::string hostTypeName() const override { return "ColonFrameMark"; }
};

void opRPeek(RunCtx& c) {
    refuseSystemCell(c);
    c.ds().push(Value::ofObject(new ColonFrameView(c.rp->returnStack.peek().lastIP)));
}

} // namespace

void registerStackOps() {
    setOpHandler(op(Op::QDup), opQDup);
    setOpHandler(op(Op::Dup2), opDup2);
    setOpHandler(op(Op::DDup2), opDDup2);
    setOpHandler(op(Op::Drop2), opDrop2);
    setOpHandler(op(Op::DDrop2), opDDrop2);
    setOpHandler(op(Op::Nip), opNip);
    setOpHandler(op(Op::Tuck), opTuck);
    setOpHandler(op(Op::Pick), opPick);
    setOpHandler(op(Op::Rot), opRot);
    setOpHandler(op(Op::DStoTS), transfer<0, 1>);
    setOpHandler(op(Op::TStoDS), transfer<1, 0>);
    setOpHandler(op(Op::TDrop), dropFrom<1>);
    setOpHandler(op(Op::RPeek), opRPeek);
    setOpHandler(op(Op::XStoDS), transfer<2, 0>);
    setOpHandler(op(Op::DStoXS), transfer<0, 2>);
    setOpHandler(op(Op::XDrop), dropFrom<2>);
    setOpHandler(op(Op::YStoDS), transfer<3, 0>);
    setOpHandler(op(Op::DStoYS), transfer<0, 3>);
    setOpHandler(op(Op::YDrop), dropFrom<3>);
    setOpHandler(op(Op::ZStoDS), transfer<4, 0>);
    setOpHandler(op(Op::DStoZS), transfer<0, 4>);
    setOpHandler(op(Op::ZDrop), dropFrom<4>);
    setOpHandler(op(Op::Depth), opDepth);
    setOpHandler(op(Op::IsTyped), opIsTyped);
    setOpHandler(op(Op::DSto), opDSto);
    setOpHandler(op(Op::ToDS), opToDS);
    setOpHandler(op(Op::Peek), opPeek);
    setOpHandler(op(Op::ODrop), dropFrom<5>);
    setOpHandler(op(Op::CompileCSSelect), opCompileCSSelect);
    setOpHandler(op(Op::CSSelectFromDS), opCSSelectFromDS);
}

} // namespace orvek
