// The run loop's fused fast paths against their unfused forms. Each case is written once; the
// fused form is built as the compiler lays it down, the unfused one with a nop wherever a
// fusion would join two cells, so every step runs on its own. Both run on the same inputs and
// must leave the same stack and the same fault. Here: the cells, the run of a case in either
// form, the operand pairs the cases share, and the tables of cases of the fused_*_test.cpp files.
#pragma once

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

namespace orvek::fused_test {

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
inline std::string outcome(ValueStack& ds, const std::string& fault) {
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
inline std::string runForm(const FusedCase& c, bool unfused, bool led = false) {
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

inline constexpr Op kIntOperators[] = {Op::Add, Op::Sub, Op::Mul, Op::Div, Op::Rem, Op::LessThan,
    Op::GreaterThan, Op::LessThanOrEqual, Op::GreaterThanOrEqual, Op::Equal, Op::NotEqual};
inline constexpr Op kComparisons[] = {Op::LessThan, Op::GreaterThan, Op::LessThanOrEqual,
    Op::GreaterThanOrEqual, Op::Equal, Op::NotEqual};

// Pairs that reach the edges of Int arithmetic and the operators' faults, and pairs of other
// kinds that the fast paths must leave to the full operators.
inline std::vector<std::pair<Value, Value>> operandPairs() {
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

// The tables of cases, one per kind of fusion.
std::vector<FusedCase> literalOperatorCases();
std::vector<FusedCase> literalOperatorSumCases();
std::vector<FusedCase> literalOutsideCases();
std::vector<FusedCase> dupLiteralCases();
std::vector<FusedCase> indexOperatorCases();
std::vector<FusedCase> branchCases();
std::vector<FusedCase> stackWordCases();
std::vector<FusedCase> loopCases();
std::vector<FusedCase> listItemCases();
std::vector<FusedCase> indexItemCases();
std::vector<FusedCase> mapItemCases();
std::vector<FusedCase> jumpCases();
std::vector<FusedCase> returnCases();
std::vector<FusedCase> recursiveCallCases();
std::vector<FusedCase> swapLiteralCases();

} // namespace orvek::fused_test
