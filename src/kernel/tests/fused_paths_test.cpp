// The run loop's fused fast paths against their unfused forms. Each case is written once; the
// fused form is built as the compiler lays it down, the unfused one with a nop wherever a
// fusion would join two cells, so every step runs on its own. Both run on the same inputs and
// must leave the same stack and the same fault. The Int fast paths of the operators are held
// against the operators' own handlers the same way.
#include "collections/list_makers.h"
#include "collections/map.h"
#include "kernel/fused_step.h"
#include "kernel/ops.h"
#include "kernel/plain_iterator.h"
#include "kernel/tests/test_support.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvek {
namespace {

using testing::LocalRun;

// Lays down code cells with named jump targets; split() marks where a fusion would join two
// cells, and becomes a nop in the unfused form.
class Cells {
public:
    Cells(LocalRun& r, bool unfused)
        : r_(r)
        , unfused_(unfused) { }
    Cells& op(Op o) {
        opAt_.push_back(cells_.size());
        cells_.push_back(orvek::op(o));
        return *this;
    }
    Cells& cell(int32_t v) {
        cells_.push_back(v);
        return *this;
    }
    // A literal from the data table, the form the fusions read.
    Cells& literal(const Value& v) { return op(Op::DoLit).cell(r_.dc()->dt->append(v)); }
    // A literal whose slot holds no value: the one past the table's last cell, a cell that held
    // an Int until the table was cut back, or one past the table's maximum size.
    enum class Outside { PastLength, CutOff, PastMaximum };
    Cells& literalOutside(Outside where) {
        DataTable& dt = *r_.dc()->dt;
        int32_t slot = dt.len();
        if (where == Outside::CutOff) {
            dt.append(Value::ofInt(5));
            dt.truncate(slot);
        } else if (where == Outside::PastMaximum) {
            slot = dt.maxSize();
        }
        return op(Op::DoLit).cell(slot);
    }
    Cells& jump(Op o, const std::string& label) {
        op(o);
        fixups_.push_back({cells_.size(), label, false});
        return cell(0);
    }
    // The code index of a label, as a call's entry.
    Cells& entry(const std::string& label) {
        fixups_.push_back({cells_.size(), label, true});
        return cell(0);
    }
    Cells& label(const std::string& name) {
        labels_[name] = static_cast<int32_t>(cells_.size());
        return *this;
    }
    Cells& split() { return unfused_ ? op(Op::Nop) : *this; }
    // The cells as they lie from code index `base`, and where the opcodes among them are.
    std::vector<int32_t> laidDownAt(int32_t base) const {
        std::vector<int32_t> out = cells_;
        for (const Fixup& f : fixups_) {
            const int32_t to = labels_.at(f.label);
            out[f.at] = f.absolute ? base + to : to - static_cast<int32_t>(f.at) - 1;
        }
        return out;
    }
    const std::vector<size_t>& opcodeCells() const { return opAt_; }
    Word* define(const std::string& name) {
        const int32_t base = r_.dc()->ct->len();
        Ref<Word> w = newWord(name, WordFlag::Colon);
        w->colonCode = base;
        for (int32_t c : laidDownAt(base))
            r_.dc()->ct->append(c);
        Word* raw = w.get();
        r_.dc()->dict->add(std::move(w));
        return raw;
    }

private:
    struct Fixup {
        size_t at;
        std::string label;
        bool absolute;
    };
    LocalRun& r_;
    bool unfused_;
    std::vector<int32_t> cells_;
    std::vector<size_t> opAt_;
    std::map<std::string, int32_t> labels_;
    std::vector<Fixup> fixups_;
};

// What a run left: the data stack as "type(value)" entries and the fault, if any.
std::string outcome(ValueStack& ds, const std::string& fault) {
    std::string out;
    for (int32_t i = ds.len() - 1; i >= 0; i--)
        out += format("%T(%v) ", ds.at(i), ds.at(i));
    return out + (fault.empty() ? "" : "fault: " + fault);
}

struct FusedCase {
    std::string name;
    std::vector<Value> inputs;
    std::function<void(Cells&)> body;
    // Puts what each form must get afresh (a list that the run changes) on the stacks first.
    std::function<void(RunProvider&)> prepare = nullptr;
};

// A run enters a word by its first cell as a fetch of its own, and reaches every later cell by
// the step recorded for it; `led` puts a nop first, so that the case's first cell is reached
// the second way.
std::string runForm(const FusedCase& c, bool unfused, bool led = false) {
    LocalRun r;
    if (c.prepare) c.prepare(*r.rp);
    for (const Value& v : c.inputs)
        r.rp->dataStack.push(v);
    Cells cells(r, unfused);
    if (led) cells.op(Op::Nop);
    c.body(cells);
    cells.op(Op::Unnest);
    Word* w = cells.define(unfused ? "unfused" : "fused");
    Error e = runExecWord(r.task.get(), r.rp.get(), w);
    return outcome(r.rp->dataStack, e ? e->text() : "");
}

constexpr Op kIntOperators[] = {Op::Add, Op::Sub, Op::Mul, Op::Div, Op::Rem, Op::LessThan,
    Op::GreaterThan, Op::LessThanOrEqual, Op::GreaterThanOrEqual, Op::Equal, Op::NotEqual};
constexpr Op kComparisons[] = {Op::LessThan, Op::GreaterThan, Op::LessThanOrEqual,
    Op::GreaterThanOrEqual, Op::Equal, Op::NotEqual};

// Pairs that reach the edges of Int arithmetic and the operators' faults, and pairs of other
// kinds that the fast paths must leave to the full operators.
std::vector<std::pair<Value, Value>> operandPairs() {
    std::vector<std::pair<Value, Value>> pairs;
    for (auto [a, b] : std::vector<std::pair<int32_t, int32_t>> {
             {7, 3}, {-7, 2}, {3, 3}, {INT_MIN, -1}, {INT_MAX, 1}, {5, 0}, {0, 0}, {-3, INT_MIN}}) {
        pairs.emplace_back(Value::ofInt(a), Value::ofInt(b));
    }
    pairs.emplace_back(Value::ofFloat(1.5f), Value::ofInt(2));
    pairs.emplace_back(Value::ofUint(7), Value::ofInt(2));
    pairs.emplace_back(Value::ofStr("a"), Value::ofInt(2));
    pairs.emplace_back(Value::ofBool(true), Value::ofInt(1));
    return pairs;
}

std::vector<FusedCase> literalOperatorCases() {
    std::vector<FusedCase> cases;
    for (Op o : kIntOperators) {
        for (const auto& [a, b] : operandPairs()) {
            cases.push_back({format("%v %s literal %v", a, opCodeName(op(o)), b), {a},
                [o, b = b](Cells& k) { k.literal(b).split().op(o); }});
        }
        cases.push_back({format("%s on an empty stack", opCodeName(op(o))), {},
            [o](Cells& k) { k.literal(Value::ofInt(1)).split().op(o); }});
    }
    return cases;
}

// A literal and an arithmetic operator with `+` after them (`7 % +`), on the operand pairs under
// sums of each kind: an Int (one that wraps among them), one of another kind, and none.
std::vector<FusedCase> literalOperatorSumCases() {
    std::vector<FusedCase> cases;
    const std::vector<std::optional<Value>> sums {
        Value::ofInt(10), Value::ofInt(INT_MAX), Value::ofFloat(0.5f), std::nullopt};
    for (Op o : {Op::Add, Op::Sub, Op::Mul, Op::Div, Op::Rem}) {
        for (const auto& [a, b] : operandPairs()) {
            for (const std::optional<Value>& sum : sums) {
                std::vector<Value> inputs;
                if (sum) inputs.push_back(*sum);
                inputs.push_back(a);
                cases.push_back({format("%s %v %s literal %v +", sum ? format("%v", *sum) : "", a,
                                     opCodeName(op(o)), b),
                    inputs,
                    [o, b = b](Cells& k) { k.literal(b).split().op(o).split().op(Op::Add); }});
            }
        }
    }
    return cases;
}

// `dup`, a literal and an operator (`dup 1 -`, `dup 2 < if`), which the run loop takes as one
// step on an Int top: with each operator, on the operand pairs, with a branch after the
// comparisons, and on an empty stack.
std::vector<FusedCase> dupLiteralCases() {
    std::vector<FusedCase> cases;
    for (Op o : kIntOperators) {
        for (const auto& [a, b] : operandPairs()) {
            cases.push_back({format("%v dup %s literal %v", a, opCodeName(op(o)), b), {a},
                [o, b = b](Cells& k) {
                    k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup).split();
                    k.literal(b).split().op(o);
                }});
        }
        cases.push_back(
            {format("dup %s literal on an empty stack", opCodeName(op(o))), {}, [o](Cells& k) {
                 k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup).split();
                 k.literal(Value::ofInt(1)).split().op(o);
             }});
    }
    return cases;
}

// The Bool of a comparison or of `not`, branched on: `... branch? else 1 exit; else: 2`.
void branchOn(Cells& k) {
    k.jump(Op::BranchQ, "else").op(Op::DoLitI).cell(1).op(Op::Unnest);
    k.label("else").op(Op::DoLitI).cell(2);
}

std::vector<FusedCase> branchCases() {
    std::vector<FusedCase> cases;
    for (Op o : kComparisons) {
        for (const auto& [a, b] : operandPairs()) {
            const std::string on = format("%v %s %v", a, opCodeName(op(o)), b);
            cases.push_back({on + " branch?", {a, b}, [o](Cells& k) {
                                 k.op(o).split();
                                 branchOn(k);
                             }});
            cases.push_back({on + " not branch?", {a, b}, [o](Cells& k) {
                                 k.op(o).split().op(Op::BoolNot).split();
                                 branchOn(k);
                             }});
            cases.push_back({format("%v %s literal %v branch?", a, opCodeName(op(o)), b), {a},
                [o, b = b](Cells& k) {
                    k.literal(b).split().op(o).split();
                    branchOn(k);
                }});
            cases.push_back({format("%v %s literal %v not branch?", a, opCodeName(op(o)), b), {a},
                [o, b = b](Cells& k) {
                    k.literal(b).split().op(o).split().op(Op::BoolNot).split();
                    branchOn(k);
                }});
            cases.push_back({format("%v dup %s literal %v branch?", a, opCodeName(op(o)), b), {a},
                [o, b = b](Cells& k) {
                    k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup).split().literal(b).split();
                    k.op(o).split();
                    branchOn(k);
                }});
            cases.push_back({format("%v dup %s literal %v not branch?", a, opCodeName(op(o)), b),
                {a}, [o, b = b](Cells& k) {
                    k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup).split().literal(b).split();
                    k.op(o).split().op(Op::BoolNot).split();
                    branchOn(k);
                }});
            // `dup2` and the comparison, with the branch (after a `not` or not) and without it.
            cases.push_back({on + " after dup2, branch?", {a, b}, [o](Cells& k) {
                                 k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup2).split().op(o);
                                 k.split();
                                 branchOn(k);
                             }});
            cases.push_back({on + " after dup2, not branch?", {a, b}, [o](Cells& k) {
                                 k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup2).split().op(o);
                                 k.split().op(Op::BoolNot).split();
                                 branchOn(k);
                             }});
            cases.push_back({on + " after dup2", {a, b}, [o](Cells& k) {
                                 k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup2).split().op(o);
                             }});
        }
        for (const auto& stack : std::vector<std::vector<Value>> {{}, {Value::ofInt(1)}}) {
            cases.push_back({format("dup2 %s on %d entries", opCodeName(op(o)), stack.size()),
                stack, [o](Cells& k) {
                    k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup2).split().op(o);
                }});
        }
    }
    for (const Value& v : {Value::ofBool(true), Value::ofBool(false), Value::ofInt(0)}) {
        cases.push_back({format("%v not branch?", v), {v}, [](Cells& k) {
                             k.op(Op::BoolNot).split();
                             branchOn(k);
                         }});
        cases.push_back({format("%v not not branch?", v), {v}, [](Cells& k) {
                             k.op(Op::BoolNot).split().op(Op::BoolNot).split();
                             branchOn(k);
                         }});
    }
    return cases;
}

std::vector<FusedCase> stackWordCases() {
    std::vector<FusedCase> cases;
    const std::vector<std::vector<Value>> stacks
        = {{}, {Value::ofInt(1)}, {Value::ofInt(1), Value::ofStr("two")}};
    for (Op o : {Op::Dup, Op::Drop, Op::Swap, Op::Over, Op::Dup2, Op::Drop2}) {
        for (const auto& stack : stacks) {
            cases.push_back({format("(cs) 0 %s on %d entries", opCodeName(op(o)), stack.size()),
                stack, [o](Cells& k) { k.op(Op::DoCSSelect).cell(0).split().op(o); }});
        }
    }
    return cases;
}

// A counted loop summing its index: the loop top fused with its branch? and `i` read from the
// cached iterator, against the same loop with the two apart. The ranges stepped by an Int walk
// the same inline iterator, up to the edges of the Int range; a Uint step walks the general one.
// With a literal, the loop sums `i literal operator` instead, which reads the index and the
// literal as one step when the operator is `+` or `-` and the literal an Int.
void sumOverIterator(Cells& k, const Value* literal = nullptr, Op o = Op::Add) {
    k.op(Op::TryGetIter).op(Op::DDrop).op(Op::PushIterator);
    k.label("top").op(Op::ForeachLoopTop).split().jump(Op::BranchQ, "end");
    k.op(Op::I).split();
    if (literal) k.literal(*literal).split().op(o);
    k.op(Op::Add).jump(Op::Branch, "top");
    k.label("end").op(Op::DropIterator);
}

// Lays down two nested loops over -1..1 with `body` inside the inner one.
void inNestedLoops(Cells& k, const std::function<void()>& body) {
    auto loopOver = [&k](const std::string& name, const std::function<void()>& inside) {
        k.op(Op::DoLitI).cell(-1).op(Op::DoLitI).cell(1).op(Op::Range);
        k.op(Op::TryGetIter).op(Op::DDrop).op(Op::PushIterator);
        k.label(name + "top").op(Op::ForeachLoopTop).jump(Op::BranchQ, name + "end");
        inside();
        k.jump(Op::Branch, name + "top").label(name + "end").op(Op::DropIterator);
    };
    loopOver("outer", [&] { loopOver("inner", body); });
}

// `i` or `j` followed by an operator, in nested loops over -1..1, on an Int and on a text
// below the index (the results stay on the stack; a zero index faults the divisions).
std::vector<FusedCase> indexOperatorCases() {
    std::vector<FusedCase> cases;
    for (Op o : kIntOperators) {
        for (Op index : {Op::I, Op::J}) {
            for (const Value& top : {Value::ofInt(3), Value::ofStr("s")}) {
                cases.push_back({format("%v %s %s in nested loops", top, opCodeName(op(index)),
                                     opCodeName(op(o))),
                    {}, [o, index, top](Cells& k) {
                        inNestedLoops(k, [&] { k.literal(top).op(index).split().op(o); });
                    }});
            }
        }
        // `i j` and the operator, the two indexes taken together.
        cases.push_back({format("i j %s in nested loops", opCodeName(op(o))), {}, [o](Cells& k) {
                             inNestedLoops(k, [&] { k.op(Op::I).split().op(Op::J).split().op(o); });
                         }});
    }
    // `i j * literal % +`, a term of the two indexes added to a sum: with literals that divide,
    // that fault the remainder (0) and that are no Int, under sums that wrap, that are no Int, and
    // under none.
    const std::vector<std::optional<Value>> sums {
        Value::ofInt(10), Value::ofInt(INT_MAX), Value::ofFloat(0.5f), std::nullopt};
    for (const Value& lit : {Value::ofInt(7), Value::ofInt(2), Value::ofInt(-1), Value::ofInt(0),
             Value::ofUint(7), Value::ofStr("s")}) {
        for (const std::optional<Value>& sum : sums) {
            std::vector<Value> inputs;
            if (sum) inputs.push_back(*sum);
            cases.push_back({format("%s i j * literal %v %% + in nested loops",
                                 sum ? format("%v", *sum) : "", lit),
                inputs, [lit](Cells& k) {
                    inNestedLoops(k, [&] {
                        k.op(Op::I).split().op(Op::J).split().op(Op::Mul).split().literal(lit);
                        k.split().op(Op::Rem).split().op(Op::Add);
                    });
                }});
        }
    }
    return cases;
}

// An iterator over the values given: a plain one, which the loop top and `i` call directly, or
// one they reach through their handlers.
struct HandledIterator : Object, Iterator { };
template <class Base> class ValuesIter final : public Base {
public:
    explicit ValuesIter(std::vector<Value> values)
        : values_(std::move(values)) { }
    bool getNext() override {
        if (at_ + 1 >= values_.size()) return false;
        at_++;
        return true;
    }
    Value current() override { return values_[at_]; }
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "ValuesIter"; }

private:
    std::vector<Value> values_;
    size_t at_ = SIZE_MAX;
};

// Sums over an iterator of the values given, with and without a literal taken with `i`; a text
// among the values faults the sum.
template <class Base> std::vector<FusedCase> iteratorSumCases() {
    std::vector<FusedCase> cases;
    const std::vector<std::vector<Value>> walks {
        {Value::ofInt(1), Value::ofInt(2), Value::ofInt(3)}, {},
        {Value::ofInt(1), Value::ofStr("s"), Value::ofInt(3)}};
    for (const std::vector<Value>& values : walks) {
        auto prepare = [values](RunProvider& rp) {
            rp.dataStack.push(Value::ofInt(0));
            rp.dataStack.push(Value::of(makeRef<ValuesIter<Base>>(values)));
        };
        const Value one = Value::ofInt(1);
        const auto count = static_cast<int>(values.size());
        cases.push_back({format("sum of i over %d values", count), {},
            [](Cells& k) { sumOverIterator(k); }, prepare});
        cases.push_back({format("sum of i 1 + over %d values", count), {},
            [one](Cells& k) { sumOverIterator(k, &one, Op::Add); }, prepare});
    }
    return cases;
}

std::vector<FusedCase> loopCases() {
    std::vector<FusedCase> cases = iteratorSumCases<PlainIterator>();
    for (auto [from, to] : std::vector<std::pair<int32_t, int32_t>> {{1, 4}, {5, 4}, {-2, 2}}) {
        cases.push_back({format("sum of i over %d..%d", from, to), {}, [from, to](Cells& k) {
                             k.op(Op::DoLit0).op(Op::DoLitI).cell(from).op(Op::DoLitI).cell(to);
                             k.op(Op::Range);
                             sumOverIterator(k);
                         }});
    }
    for (const Value& lit : {Value::ofInt(1), Value::ofInt(-3), Value::ofInt(INT_MAX),
             Value::ofInt(INT_MIN), Value::ofUint(1), Value::ofFloat(0.5f), Value::ofStr("s")}) {
        for (Op o : {Op::Add, Op::Sub, Op::Mul}) {
            cases.push_back({format("sum of i %s %v over -2..2", opCodeName(op(o)), lit), {},
                [lit, o](Cells& k) {
                    k.op(Op::DoLit0).op(Op::DoLitI).cell(-2).op(Op::DoLitI).cell(2);
                    k.op(Op::Range);
                    sumOverIterator(k, &lit, o);
                }});
        }
    }
    const std::vector<std::vector<Value>> steps {
        {Value::ofInt(0), Value::ofInt(10), Value::ofInt(3)},
        {Value::ofInt(10), Value::ofInt(0), Value::ofInt(-3)},
        {Value::ofInt(5), Value::ofInt(4), Value::ofInt(1)},
        {Value::ofInt(INT_MAX - 5), Value::ofInt(INT_MAX), Value::ofInt(2)},
        {Value::ofInt(INT_MIN + 5), Value::ofInt(INT_MIN), Value::ofInt(-4)},
        {Value::ofInt(INT_MAX), Value::ofInt(INT_MAX), Value::ofInt(INT_MAX)},
        {Value::ofUint(1), Value::ofUint(9), Value::ofUint(4)},
    };
    for (const auto& s : steps) {
        cases.push_back({format("sum of i over %v..%v by %v", s[0], s[1], s[2]), s, [](Cells& k) {
                             k.op(Op::RangeBy).op(Op::DoLit0).op(Op::Swap);
                             sumOverIterator(k);
                         }});
    }
    return cases;
}

// `@()` and `!()` right after a stack selection, which the run loop does at once on a plain list
// that takes the operands, against the same words run on their own. Each form gets a list of
// its own, on the data stack below the operands (selector 0) or on the X stack (selector 2).
struct ReceiverFixture {
    std::string name;
    std::function<Value()> make;
};

std::vector<ReceiverFixture> listFixtures() {
    auto filled = [](auto list) {
        for (int32_t i = 0; i < list->len(); i++)
            list->putFromAny(i, Value::ofInt(i - 1));
        return Value::of(list);
    };
    return {
        {"IntList", [=] { return filled(newNumericListWithLen<ElemKind::Int>("IntList", 3)); }},
        {"Int8List", [=] { return filled(newNumericListWithLen<ElemKind::Int8>("Int8List", 3)); }},
        {"ByteList", [=] { return filled(newNumericListWithLen<ElemKind::Byte>("ByteList", 3)); }},
        {"UintList", [=] { return filled(newNumericListWithLen<ElemKind::Uint>("UintList", 3)); }},
        {"Float32List",
            [=] { return filled(newNumericListWithLen<ElemKind::Float32>("Float32List", 3)); }},
        {"List", [=] { return filled(newAnyListWithLen(3)); }},
        {"StringList", [] { return Value::of(newStringListWithLen(3)); }},
        {"AtomicList", [=] { return filled(newAtomicAnyListWithLen(3)); }},
    };
}

std::vector<FusedCase> listItemCases() {
    const std::vector<Value> indexes {Value::ofInt(0), Value::ofInt(2), Value::ofInt(3),
        Value::ofInt(-1), Value::ofUint(1), Value::ofStr("1")};
    const std::vector<Value> items {Value::ofInt(300), Value::ofInt(-1), Value::ofUint(7),
        Value::ofFloat(2.5f), Value::ofStr("s"), Value::ofBool(true)};
    std::vector<FusedCase> cases;
    for (const ReceiverFixture& f : listFixtures()) {
        auto onData = [make = f.make](RunProvider& rp) { rp.dataStack.push(make()); };
        auto onX = [make = f.make](RunProvider& rp) { rp.xStack.push(make()); };
        for (const Value& i : indexes) {
            cases.push_back({format("%s (cs) 0 @() at %v", f.name, i), {i},
                [](Cells& k) { k.op(Op::DoCSSelect).cell(0).split().op(Op::AtIndex); }, onData});
            cases.push_back({format("%s (cs) 2 @() (cs) 0 dup at %v", f.name, i), {i},
                [](Cells& k) {
                    k.op(Op::DoCSSelect).cell(2).split().op(Op::AtIndex).split();
                    k.op(Op::DoCSSelect).cell(0).op(Op::Dup);
                },
                onX});
            for (const Value& v : items) {
                // The item written is read back through the same list.
                cases.push_back({format("%s (cs) 2 !() %v at %v", f.name, v, i), {v, i, i},
                    [](Cells& k) {
                        k.op(Op::DoCSSelect).cell(2).split().op(Op::BangIndex);
                        k.op(Op::DoCSSelect).cell(2).split().op(Op::AtIndex);
                    },
                    onX});
            }
            cases.push_back({format("%s (cs) 0 !() on the data stack at %v", f.name, i),
                {Value::ofInt(9), i},
                [](Cells& k) { k.op(Op::DoCSSelect).cell(0).split().op(Op::BangIndex); }, onData});
        }
    }
    // Too few operands, and a receiver that is no list.
    cases.push_back({"(cs) 0 @() with only the index", {Value::ofInt(0)},
        [](Cells& k) { k.op(Op::DoCSSelect).cell(0).split().op(Op::AtIndex); }});
    cases.push_back({"(cs) 2 @() on an empty X stack", {Value::ofInt(0)},
        [](Cells& k) { k.op(Op::DoCSSelect).cell(2).split().op(Op::AtIndex); }});
    cases.push_back({"(cs) 0 @() on an Int", {Value::ofInt(4), Value::ofInt(0)},
        [](Cells& k) { k.op(Op::DoCSSelect).cell(0).split().op(Op::AtIndex); }});
    // The two-index words after another stack's selection take a matrix there at once (the
    // matrices' own cases are the language's); anything else runs the full words.
    const auto list = [](RunProvider& rp) { rp.xStack.push(listFixtures()[0].make()); };
    for (Op item : {Op::AtMulti, Op::BangMulti}) {
        const std::vector<Value> operands {Value::ofInt(7), Value::ofInt(0), Value::ofInt(1)};
        cases.push_back({format("(cs) 2 %s on an empty X stack", opCodeName(op(item))), operands,
            [item](Cells& k) { k.op(Op::DoCSSelect).cell(2).split().op(item); }});
        cases.push_back({format("(cs) 2 %s on a list", opCodeName(op(item))), operands,
            [item](Cells& k) { k.op(Op::DoCSSelect).cell(2).split().op(item); }, list});
    }
    return cases;
}

// `i` with an Int literal added or subtracted, or without; then `(cs) n` and an item word.
struct IndexLiteral {
    std::string text;
    std::optional<Value> literal;
    Op op = Op::Add;
};

void indexThenItem(Cells& b, const IndexLiteral& lit, int32_t sel, Op item) {
    b.op(Op::I).split();
    if (lit.literal) b.literal(*lit.literal).split().op(lit.op).split();
    b.op(Op::DoCSSelect).cell(sel).split().op(item);
}

// `i` used at once as an item's position, in every shape the run loop takes together: after no
// literal, `1 +`, `1 -` or a literal that is no Int; reading, or writing and reading back; with
// the list below the operands on the data stack or on the X stack; without or with the `(cs) 0`
// and the stack word that follow a prefixed word. Each runs over 0..2 and 1..3 (past the end) on
// every kind of list.
std::vector<FusedCase> indexItemCases() {
    const std::vector<IndexLiteral> literals {{"", std::nullopt},
        {" 1 +", Value::ofInt(1), Op::Add}, {" 1 -", Value::ofInt(1), Op::Sub},
        {" 1u +", Value::ofUint(1), Op::Add}};
    auto rearm = [](Cells& b, bool on) {
        if (on) b.split().op(Op::DoCSSelect).cell(0).op(Op::Dup).op(Op::DDrop);
    };
    std::vector<FusedCase> cases;
    for (const ReceiverFixture& f : listFixtures()) {
        auto onData = [make = f.make](RunProvider& rp) { rp.dataStack.push(make()); };
        auto onX = [make = f.make](RunProvider& rp) { rp.xStack.push(make()); };
        for (const IndexLiteral& lit : literals) {
            for (bool re : {false, true}) {
                for (int32_t from : {0, 1}) {
                    auto loop = [from](Cells& k, const std::function<void(Cells&)>& body) {
                        k.op(Op::DoLitI).cell(from).op(Op::DoLitI).cell(from + 2).op(Op::Range);
                        k.op(Op::TryGetIter).op(Op::DDrop).op(Op::PushIterator);
                        k.label("top").op(Op::ForeachLoopTop).jump(Op::BranchQ, "end");
                        body(k);
                        k.jump(Op::Branch, "top").label("end").op(Op::DropIterator);
                    };
                    const std::string shape = format("%s i%s (cs) %%d %%s%s over %d..%d", f.name,
                        lit.text, re ? " (cs) 0 dup" : "", from, from + 2);
                    cases.push_back({format(shape, 2, "@()"), {},
                        [=](Cells& k) {
                            loop(k, [&](Cells& b) {
                                indexThenItem(b, lit, 2, Op::AtIndex);
                                rearm(b, re);
                            });
                        },
                        onX});
                    cases.push_back({format(shape, 0, "@()"), {},
                        [=](Cells& k) {
                            loop(k, [&](Cells& b) {
                                indexThenItem(b, lit, 0, Op::AtIndex);
                                rearm(b, re);
                                b.op(Op::DSwap);
                            });
                        },
                        onData});
                    // The index written at its own position, then read back; the 5 below is
                    // what the `dup` after the `(cs) 0` copies.
                    cases.push_back({format(shape, 2, "!()"), {Value::ofInt(5)},
                        [=](Cells& k) {
                            loop(k, [&](Cells& b) {
                                b.op(Op::I);
                                indexThenItem(b, lit, 2, Op::BangIndex);
                                rearm(b, re);
                                indexThenItem(b, lit, 2, Op::AtIndex);
                            });
                        },
                        onX});
                    // The list below the value on the data stack, the index never pushed.
                    cases.push_back({format(shape, 0, "!()"), {},
                        [=](Cells& k) {
                            loop(k, [&](Cells& b) {
                                b.op(Op::DoLitI).cell(7);
                                indexThenItem(b, lit, 0, Op::BangIndex);
                                rearm(b, re);
                                indexThenItem(b, lit, 0, Op::AtIndex);
                                b.op(Op::DSwap);
                            });
                        },
                        onData});
                }
            }
        }
    }
    // `i` as the position with nothing under it: an empty X stack, or only the index (and a
    // value) on the data stack.
    for (int32_t sel : {0, 2}) {
        for (Op item : {Op::AtIndex, Op::BangIndex}) {
            cases.push_back({format("i (cs) %d %s with no receiver", sel, opCodeName(op(item))),
                {Value::ofInt(5)}, [sel, item](Cells& k) {
                    k.op(Op::DoLitI).cell(0).op(Op::DoLitI).cell(1).op(Op::Range);
                    k.op(Op::TryGetIter).op(Op::DDrop).op(Op::PushIterator);
                    k.label("top").op(Op::ForeachLoopTop).jump(Op::BranchQ, "end");
                    k.op(Op::I).split().op(Op::DoCSSelect).cell(sel).split().op(item);
                    k.jump(Op::Branch, "top").label("end").op(Op::DropIterator);
                }});
        }
    }
    return cases;
}

// `@{}`, `?{}` and `!{}` right after a stack selection, which the run loop does at once on a map
// that takes the key, against the same words run on their own, the same way as the lists.
std::vector<ReceiverFixture> mapFixtures() {
    return {
        {"Map",
            [] {
                Ref<Map> m = newAnyMap();
                m->put(Value::ofInt(1), Value::ofStr("one"));
                m->put(Value::ofStr("a"), Value::ofInt(2));
                m->put(Value::ofFloat(0.0f), Value::ofBool(true));
                return Value::of(m);
            }},
        {"StringMap",
            [] {
                Ref<Map> m = newStringMap();
                m->put(Value::ofStr("a"), Value::ofInt(2));
                return Value::of(m);
            }},
    };
}

std::vector<FusedCase> mapItemCases() {
    const std::vector<Value> keys {Value::ofInt(1), Value::ofUint(1), Value::ofStr("a"),
        Value::ofStr("zz"), Value::ofFloat(-0.0f), Value::ofFloat(std::nanf("")),
        Value::ofBool(true)};
    std::vector<FusedCase> cases;
    for (const ReceiverFixture& f : mapFixtures()) {
        auto onData = [make = f.make](RunProvider& rp) { rp.dataStack.push(make()); };
        auto onX = [make = f.make](RunProvider& rp) { rp.xStack.push(make()); };
        for (const Value& k : keys) {
            for (Op o : {Op::AtBrace, Op::QueryBrace}) {
                cases.push_back({format("%s (cs) 0 %s %v", f.name, opCodeName(op(o)), k), {k},
                    [o](Cells& c) { c.op(Op::DoCSSelect).cell(0).split().op(o); }, onData});
                cases.push_back(
                    {format("%s (cs) 2 %s (cs) 0 dup %v", f.name, opCodeName(op(o)), k), {k},
                        [o](Cells& c) {
                            c.op(Op::DoCSSelect).cell(2).split().op(o).split();
                            c.op(Op::DoCSSelect).cell(0).op(Op::Dup);
                        },
                        onX});
            }
            // The value written is read back through the same map.
            cases.push_back({format("%s (cs) 2 !{} at %v", f.name, k), {Value::ofInt(7), k, k},
                [](Cells& c) {
                    c.op(Op::DoCSSelect).cell(2).split().op(Op::BangBrace);
                    c.op(Op::DoCSSelect).cell(2).split().op(Op::AtBrace);
                },
                onX});
            cases.push_back({format("%s (cs) 0 !{} on the data stack at %v", f.name, k),
                {Value::ofInt(9), k},
                [](Cells& c) { c.op(Op::DoCSSelect).cell(0).split().op(Op::BangBrace); }, onData});
        }
    }
    // Too few operands, and receivers that are no map.
    cases.push_back({"(cs) 0 @{} with only the key", {Value::ofInt(0)},
        [](Cells& c) { c.op(Op::DoCSSelect).cell(0).split().op(Op::AtBrace); }});
    cases.push_back({"(cs) 2 ?{} on an empty X stack", {Value::ofInt(0)},
        [](Cells& c) { c.op(Op::DoCSSelect).cell(2).split().op(Op::QueryBrace); }});
    cases.push_back({"(cs) 0 !{} with only the key", {Value::ofInt(0)},
        [](Cells& c) { c.op(Op::DoCSSelect).cell(0).split().op(Op::BangBrace); }});
    cases.push_back({"(cs) 0 @{} on an Int", {Value::ofInt(4), Value::ofInt(0)},
        [](Cells& c) { c.op(Op::DoCSSelect).cell(0).split().op(Op::AtBrace); }});
    cases.push_back({"(cs) 0 ?{} on a list", {Value::ofInt(0)},
        [](Cells& c) { c.op(Op::DoCSSelect).cell(0).split().op(Op::QueryBrace); },
        [](RunProvider& rp) { rp.dataStack.push(Value::of(newAnyListWithLen(1))); }});
    return cases;
}

// Jumps and calls whose target the decoder checks once, against the opcode's own step that
// checks it every time (a case entered by its first cell): a forward branch, `branch?` on a true,
// a false and values of other kinds, and a call within the context. (Targets outside the table
// are run_loop_test.cpp's.)
std::vector<FusedCase> jumpCases() {
    std::vector<FusedCase> cases;
    cases.push_back({"a branch over a literal", {}, [](Cells& k) {
                         k.jump(Op::Branch, "over").op(Op::DoLitI).cell(1).label("over");
                         k.op(Op::DoLitI).cell(2);
                     }});
    for (const Value& v :
        {Value::ofBool(true), Value::ofBool(false), Value::ofInt(0), Value::ofStr(""), Value()}) {
        cases.push_back({format("branch? on %v", v), {v}, branchOn});
    }
    // The caller returns before its callee, which lies after it in the same word.
    cases.push_back({"a call within the context", {}, [](Cells& k) {
                         k.op(Op::Nest).cell(0).entry("callee").op(Op::DoLitI).cell(4);
                         k.op(Op::Unnest).label("callee").op(Op::DoLitI).cell(3);
                     }});
    return cases;
}

// `+` and the return after it: in the word itself, and in a callee whose caller goes on after
// the call (the stack then shows the sum under what the caller pushed).
std::vector<FusedCase> returnCases() {
    std::vector<FusedCase> cases;
    std::vector<std::vector<Value>> stacks {{}, {Value::ofInt(1)}};
    for (const auto& [a, b] : operandPairs())
        stacks.push_back({a, b});
    for (const auto& stack : stacks) {
        const std::string on = format("on %d entries", stack.size())
            + (stack.size() == 2 ? format(" (%v %v)", stack[0], stack[1]) : "");
        cases.push_back({"+ ; " + on, stack,
            [](Cells& k) { k.op(Op::Add).split().op(Op::Unnest); }});
        cases.push_back({"+ ; in a callee " + on, stack, [](Cells& k) {
                             k.op(Op::Nest).cell(0).entry("callee").op(Op::DoLitI).cell(4);
                             k.op(Op::Unnest).label("callee").op(Op::Add).split().op(Op::Unnest);
                         }});
    }
    return cases;
}

// A doubly recursive word as the compiler lays it down (`dup 2 < nif dup 1 - recurse swap 2 -
// recurse + then ;`): the calls are taken with the operators before them and the way out with the
// branch, on Ints and on entries and literals of other kinds. A word that only calls itself runs
// until the return stack overflows.
std::vector<FusedCase> recursiveCallCases() {
    std::vector<FusedCase> cases;
    struct Literals {
        Value below, first, second;
    };
    const Value one = Value::ofInt(1);
    const Value two = Value::ofInt(2);
    for (const Literals& lits :
        {Literals {two, one, two}, Literals {Value::ofFloat(2.5f), one, two},
            Literals {two, Value::ofFloat(1.0f), two}, Literals {two, one, Value::ofFloat(2.0f)}}) {
        for (const std::vector<Value>& stack :
            std::vector<std::vector<Value>> {{Value::ofInt(10)}, {Value::ofInt(1)},
                {Value::ofInt(INT_MIN)}, {Value::ofFloat(4.5f)}, {Value::ofStr("s")}, {}}) {
            cases.push_back({format("doubly recursive word (%v %v %v) on %s", lits.below,
                                 lits.first, lits.second,
                                 stack.empty() ? "nothing" : format("%v", stack[0])),
                stack, [lits](Cells& k) {
                    k.label("self").op(Op::DoCSSelect).cell(0).split().op(Op::Dup).split();
                    k.literal(lits.below).split().op(Op::LessThan).split().op(Op::BoolNot).split();
                    k.jump(Op::BranchQ, "then").split();
                    k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup).split();
                    k.literal(lits.first).split().op(Op::Sub).split();
                    k.op(Op::Nest).cell(0).entry("self").split();
                    k.op(Op::DoCSSelect).cell(0).split().op(Op::Swap).split();
                    k.literal(lits.second).split().op(Op::Sub).split();
                    k.op(Op::Nest).cell(0).entry("self").split();
                    k.op(Op::Add).split().label("then").op(Op::Unnest);
                }});
        }
    }
    cases.push_back(
        {"swap 2 - recurse without end", {Value::ofInt(1), Value::ofInt(2)}, [](Cells& k) {
             k.label("self").op(Op::DoCSSelect).cell(0).split().op(Op::Swap).split();
             k.literal(Value::ofInt(2)).split().op(Op::Sub).split();
             k.op(Op::Nest).cell(0).entry("self");
         }});
    return cases;
}

// `swap`, a literal and `-`: the swapped entry takes the operator when it and the literal are
// Ints; an entry or a literal of another kind, a wrapping result and too short a stack run as
// the words alone do.
std::vector<FusedCase> swapLiteralCases() {
    std::vector<FusedCase> cases;
    const std::vector<std::vector<Value>> stacks {{}, {Value::ofInt(1)},
        {Value::ofInt(7), Value::ofInt(3)}, {Value::ofInt(INT_MIN), Value::ofInt(0)},
        {Value::ofStr("s"), Value::ofInt(3)}, {Value::ofInt(3), Value::ofStr("s")},
        {Value::ofFloat(2.5f), Value::ofInt(3)}};
    for (const auto& stack : stacks) {
        for (const Value& literal : {Value::ofInt(2), Value::ofInt(INT_MAX), Value::ofFloat(1.5f)}) {
            cases.push_back({format("swap %v - on %d entries", literal, stack.size()), stack,
                [literal](Cells& k) {
                    k.op(Op::DoCSSelect).cell(0).split().op(Op::Swap).split();
                    k.literal(literal).split().op(Op::Sub);
                }});
        }
    }
    return cases;
}

// Literals whose slot holds no value, which the fused steps read without the table's length:
// each must fault as the literal alone does.
std::vector<FusedCase> literalOutsideCases() {
    using Outside = Cells::Outside;
    std::vector<FusedCase> cases;
    for (auto [where, name] :
        {std::pair {Outside::PastLength, "past the length"}, std::pair {Outside::CutOff, "cut off"},
            std::pair {Outside::PastMaximum, "past the maximum"}}) {
        cases.push_back({format("a literal %s, then +", name), {Value::ofInt(1)},
            [where = where](Cells& k) { k.literalOutside(where).split().op(Op::Add); }});
        cases.push_back({format("dup, a literal %s, then <", name), {Value::ofInt(1)},
            [where = where](Cells& k) {
                k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup).split();
                k.literalOutside(where).split().op(Op::LessThan);
            }});
    }
    return cases;
}

// Every case of the tables above.
std::vector<FusedCase> allCases() {
    std::vector<FusedCase> all;
    for (auto cases : {literalOperatorCases, literalOperatorSumCases, literalOutsideCases,
             dupLiteralCases, indexOperatorCases, branchCases, stackWordCases, loopCases,
             listItemCases, indexItemCases, mapItemCases, jumpCases, returnCases,
             recursiveCallCases, swapLiteralCases}) {
        for (FusedCase& c : cases())
            all.push_back(std::move(c));
    }
    return all;
}

class FusedPaths : public ::testing::Test {
protected:
    void SetUp() override { testing::requireRuntime(); }
    static void expectSameOutcome(const std::vector<FusedCase>& cases) {
        for (const FusedCase& c : cases) {
            const std::string unfused = runForm(c, true);
            EXPECT_EQ(runForm(c, false), unfused) << c.name;
            EXPECT_EQ(runForm(c, false, true), unfused) << c.name << ", after a nop";
        }
    }
};

TEST_F(FusedPaths, LiteralWithOperator) {
    expectSameOutcome(literalOperatorCases());
}

TEST_F(FusedPaths, LiteralWithOperatorAddedToSum) {
    expectSameOutcome(literalOperatorSumCases());
}

TEST_F(FusedPaths, LiteralOutsideTheTable) {
    expectSameOutcome(literalOutsideCases());
}

TEST_F(FusedPaths, DupWithLiteralAndOperator) {
    expectSameOutcome(dupLiteralCases());
}

TEST_F(FusedPaths, LoopIndexWithOperator) {
    expectSameOutcome(indexOperatorCases());
}

TEST_F(FusedPaths, BoolBranchedOnAtOnce) {
    expectSameOutcome(branchCases());
}

TEST_F(FusedPaths, DataStackSelectionWithStackWord) {
    expectSameOutcome(stackWordCases());
}

TEST_F(FusedPaths, LoopTopWithItsBranch) {
    expectSameOutcome(loopCases());
}

// The loop top and `i` call a plain iterator directly, and reach any other through their
// handlers: both ways give the same stacks and faults.
TEST_F(FusedPaths, PlainIteratorsStepAsTheirHandlersDo) {
    const std::vector<FusedCase> plain = iteratorSumCases<PlainIterator>();
    const std::vector<FusedCase> handled = iteratorSumCases<HandledIterator>();
    ASSERT_EQ(plain.size(), handled.size());
    for (size_t n = 0; n < plain.size(); n++) {
        for (bool unfused : {false, true})
            EXPECT_EQ(runForm(plain[n], unfused), runForm(handled[n], unfused)) << plain[n].name;
    }
}

TEST_F(FusedPaths, ListItemAfterStackSelection) {
    expectSameOutcome(listItemCases());
}

TEST_F(FusedPaths, LoopIndexAsItemPosition) {
    expectSameOutcome(indexItemCases());
}

TEST_F(FusedPaths, MapItemAfterStackSelection) {
    expectSameOutcome(mapItemCases());
}

TEST_F(FusedPaths, JumpsCheckedOnce) {
    expectSameOutcome(jumpCases());
}

TEST_F(FusedPaths, SumAndReturn) {
    expectSameOutcome(returnCases());
}

TEST_F(FusedPaths, CallsAndReturnsOfARecursiveWord) {
    expectSameOutcome(recursiveCallCases());
}

TEST_F(FusedPaths, SwapWithLiteralAndOperator) {
    expectSameOutcome(swapLiteralCases());
}

// A fused step without a case here would run untested: the decoder is asked, at every opcode of
// every case's fused form, which step it takes there, and each row of fused_steps.def must come
// up at least once.
TEST_F(FusedPaths, EveryFusedStepHasACase) {
    LocalRun r;
    std::vector<bool> seen(kFusedStepCount);
    for (const FusedCase& c : allCases()) {
        Cells cells(r, false);
        c.body(cells);
        std::vector<int32_t> code = cells.laidDownAt(0);
        const auto jumpLimit = static_cast<uint32_t>(code.size());
        code.resize(code.size() + CodeTable::kStepWindow + 2, 0);
        for (size_t at : cells.opcodeCells()) {
            const FusedStepMatch m = matchFusedStep(code.data() + at, code.data(),
                static_cast<int32_t>(at), jumpLimit, static_cast<uint32_t>(r.dc()->dt->maxSize()));
            if (m.step != FusedStep::None) seen[static_cast<size_t>(m.step)] = true;
        }
    }
    for (size_t s = 0; s < kFusedStepCount; s++)
        EXPECT_TRUE(seen[s]) << kFusedStepRows[s].name << " has no case";
}

// The Int fast path of each operator against the operator's handler, on the same pairs.
TEST_F(FusedPaths, IntFastPathsMatchTheOperators) {
    for (Op o : kIntOperators) {
        for (const auto& [a, b] : operandPairs()) {
            const FusedCase c {"", {a, b}, [o](Cells& k) { k.op(o); }};
            LocalRun r;
            r.rp->dataStack.push(a);
            r.rp->dataStack.push(b);
            RunCtx ctx;
            ctx.rp = r.rp.get();
            ctx.op = op(o);
            const std::string fault = testing::faultOf([&] { opHandler(op(o))(ctx); });
            EXPECT_EQ(runForm(c, false), outcome(r.rp->dataStack, fault))
                << format("%v %s %v", a, opCodeName(op(o)), b);
        }
    }
}

} // namespace
} // namespace orvek
