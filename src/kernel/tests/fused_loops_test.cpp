// The fused fast paths of counted loops: the loop top with its branch, the index read from the
// cached iterator with a literal or an operator, and plain iterators against handled ones.
#include "kernel/tests/fused_paths_support.h"

namespace orvek::fused_test {

namespace {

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

} // namespace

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

TEST_F(FusedPaths, LoopIndexWithOperator) {
    expectSameOutcome(indexOperatorCases());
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

} // namespace orvek::fused_test
