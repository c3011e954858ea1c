// The fused fast paths after a stack selection: stack words, the items of lists and maps, and
// the loop index used at once as an item's position.
#include "kernel/tests/fused_paths_support.h"

namespace orvek::fused_test {

namespace {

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

} // namespace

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

TEST_F(FusedPaths, DataStackSelectionWithStackWord) {
    expectSameOutcome(stackWordCases());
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

} // namespace orvek::fused_test
