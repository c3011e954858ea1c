// Member dispatch and invocation by kind: receiver layouts, the operand rules of each kind,
// and the faults that scripts cannot reach through the dispatch words.
#include "types/member_dispatch.h"
#include "types/member_table.h"
#include "types/tests/types_test_support.h"
#include "types/type_invoke.h"
#include "types/value_ref.h"

namespace orvek::testing {
namespace {

class DispatchTest : public TypesTest {
protected:
    // The data stack as default forms, bottom first.
    std::string dsText() {
        std::string out;
        for (int32_t i = 0; i < ds().len(); i++)
            out += (i ? " " : "") + format("%v", ds().get(i));
        return out;
    }
    // A reference to the `count` property of `t`. The layouts that search for a receiver step over
    // such references, so the tables place them around the toy that should be found.
    Value countRef(const Value& t) {
        return Value::ofObject(new PropertyRef(
            {t, toys.toy}, Ref<PropertyMetadata>(toys.toy->getPropertyMetadata("count"))));
    }
};

TEST_F(DispatchTest, ReceiverLayoutsFindTheReceiverWithoutPoppingIt) {
    const Value a = newToy("a"), b = newToy("b");
    const struct {
        // `Top` takes the last value pushed and `BelowOperands` the one `n` places under it.
        // `StackBottom` takes the lowest entry that is not a reference and `TopmostValue` the
        // highest: in {ref a, b, a, ref b} the first gives b, and in {b, a, ref b} the second
        // gives a. On the X stack `n` does not count, because operands lie on the data stack: b is
        // found alone with `n` 3.
        std::vector<Value> values;
        bool onX;
        int32_t layout;
        int32_t n;
        std::string want;
    } cases[] = {
        {{a, Value::ofInt(1)}, false, ReceiverLayout::Top, 0, "int"},
        {{a, Value::ofInt(1)}, false, ReceiverLayout::BelowOperands, 1, "a"},
        {{b}, true, ReceiverLayout::BelowOperands, 3, "b"},
        {{countRef(a), b, a, countRef(b)}, false, ReceiverLayout::StackBottom, 0, "b"},
        {{b, a, countRef(b)}, false, ReceiverLayout::TopmostValue, 0, "a"},
        {{a, countRef(a)}, true, ReceiverLayout::TopmostValue, 0, "a"},
        {{}, false, ReceiverLayout::Top, 0, "pairFromCS: empty context stack"},
        {{a}, false, ReceiverLayout::BelowOperands, 1,
            "pairFromCS: need receiver below 1 operand(s)"},
        {{a}, true, ReceiverLayout::StackBottom, 0,
            "pairFromCS: stack-bottom layout requires DS context stack"},
        {{countRef(a)}, false, ReceiverLayout::StackBottom, 0,
            "pairFromCS: no receiver on context stack"},
        {{countRef(a)}, true, ReceiverLayout::TopmostValue, 0,
            "pairFromCS: no receiver on context stack"},
        {{a}, false, 4, 0, "pairFromCS: unknown layout 4"},
    };
    for (const auto& c : cases) {
        ValueStack& s = c.onX ? rp->xStack : ds();
        s.clear();
        for (const Value& v : c.values)
            s.push(v);
        std::string got;
        const std::string fault = faultOf([&] {
            // A toy is told apart by its label, since both toys have the same type; another
            // receiver shows its type only.
            const TypeObjPair p = pairFromCS(rp.get(), &s, c.layout, c.n);
            got = p.typ == toys.toy ? toyOf(p.obj).label : format("%T", p.obj);
        });
        EXPECT_EQ(fault.empty() ? got : fault, c.want) << c.layout << " " << c.n;
        // The depth is checked after faults too: pairing only looks at the stack.
        EXPECT_EQ(s.len(), static_cast<int32_t>(c.values.size()));
        s.clear();
    }
    EXPECT_EQ(faultOf([&] { pairFromCS(nullptr, &ds(), 0, 0); }),
        "pairFromCS: nil RunProvider or context stack");
}

// Each row: the operands on the data stack, the invoke kind, and the data stack afterwards
// or the fault. The receiver lies on the data stack under the operands, as `@()` finds it,
// except in the rows that run short of operands, where it lies on another stack.
TEST_F(DispatchTest, InvokeKindsTakeTheirOperandsFromTheDataStack) {
    // Operands are listed in push order, so a store has its value first and its index or key on
    // top: {5, 1} stores 5 at ordinal 1. A fetch leaves its result above the receiver, and a store
    // leaves the receiver alone on the stack.
    const struct {
        std::vector<Value> operands;
        int32_t kind;
        std::string want;
        // A receiver left on the data stack would itself be counted as an operand: `GetByOrdinal`
        // with no index would take the toy for one and not report an empty stack.
        bool receiverOnDS = true;
    } cases[] = {
        {{Value::ofInt(5), Value::ofInt(1)}, InvokeKind::SetByOrdinal, "<Toy>"},
        {{Value::ofInt(0)}, InvokeKind::GetByOrdinal, "<Toy> 0"},
        {{}, InvokeKind::GetByOrdinal, "Toy: getByOrdinal: empty DS", false},
        {{}, InvokeKind::GetByKey, "Toy: getByKey: empty DS", false},
        {{}, InvokeKind::HasByKey, "Toy: hasByKey: empty DS", false},
        {{Value::ofStr("k")}, InvokeKind::HasByKey, "<Toy> false"},
        {{Value::ofInt(1)}, InvokeKind::SetByOrdinal,
            "Toy: setByOrdinal: need value and index on DS", false},
        {{Value::ofStr("k")}, InvokeKind::SetByKey, "Toy: setByKey: need value and key on DS",
            false},
        {{Value::ofInt(9), Value::ofInt(2), Value::ofInt(1)}, InvokeKind::SetByMultiIndex, "<Toy>"},
        {{Value::ofInt(2)}, InvokeKind::GetByMultiIndex, "Toy: @[]: need 2 index(es) on DS", false},
        {{Value::ofInt(2), Value::ofInt(1)}, InvokeKind::SetByMultiIndex,
            "Toy: ![]: need value and 2 index(es) on DS", false},
        {{Value::ofStr("count")}, InvokeKind::GetProperty, "<Toy> 0"},
        {{Value::ofInt(1), Value::ofStr("secret")}, InvokeKind::SetProperty, "<Toy>"},
        {{Value::ofStr("describe")}, InvokeKind::CallMethod, "<Toy> toy:0"},
        {{Value::ofInt(3)}, InvokeKind::CallMethod, "expected String name on stack, got int"},
        {{Value::ofStr("version")}, InvokeKind::GetClassProperty,
            "Toy: class dispatch requires type literal Inst"},
        {{}, 13, "Toy.Invoke: unknown kind 13"},
        {{}, -1, "Toy.Invoke: unknown kind -1"},
    };
    for (const auto& c : cases) {
        ds().clear();
        // A new toy for each row keeps an earlier store from showing in a later one, such as in
        // the count of 0 that `describe` prints.
        const Value t = newToy();
        if (c.receiverOnDS) ds().push(t);
        for (const Value& v : c.operands)
            ds().push(v);
        const std::string fault = faultOf([&] {
            typeInvoke(toys.toy, &frame, &ds(), {t, toys.toy}, c.kind);
        });
        EXPECT_EQ(fault.empty() ? dsText() : fault, c.want) << c.kind;
    }
    ds().clear();
}

TEST_F(DispatchTest, MultiIndexOperandsArriveInPushOrder) {
    const Value t = newToy();
    // The value goes first, then the indexes in order, so 7 lands in `grid[2][0]`. The two indexes
    // differ so that a swap would be seen. The receiver travels in the pair and not on the stack,
    // which therefore ends empty.
    ds().push(Value::ofInt(7));
    ds().push(Value::ofInt(2));
    ds().push(Value::ofInt(0));
    typeInvoke(toys.toy, &frame, &ds(), {t, toys.toy}, InvokeKind::SetByMultiIndex);
    EXPECT_TRUE(toyOf(t).grid[2][0].sameAs(Value::ofInt(7)));
    EXPECT_TRUE(ds().empty());
}

TEST_F(DispatchTest, FaultsBeforeTheOperandsAreTakenLeaveThemInPlace) {
    Ref<Type> bare = makeRef<Type>("Bare", &zeroNull, [](const Value& v) { return v; });
    // Empty item rows still give the type items metadata, so a missing accessor is what faults;
    // the built-in `Int` in the last row has no metadata at all.
    registerItems(*bare, "Int", {});
    const Value t = newToy();
    const struct {
        Type* type;
        int32_t kind;
        std::vector<Value> operands;
        const char* want;
        // The multi-index kinds look for the accessor before they touch the stack, so the operand
        // stays. `GetByKey` is the exception: it has taken the key by the time the missing
        // accessor is found, which leaves a depth of 0.
        int32_t depthAfter;
    } cases[] = {
        {bare.get(), InvokeKind::GetByMultiIndex, {Value::ofInt(1)}, "Bare: no @[] accessor", 1},
        {bare.get(), InvokeKind::SetByMultiIndex, {Value::ofInt(1)}, "Bare: no ![] accessor", 1},
        {bare.get(), InvokeKind::GetByKey, {Value::ofStr("k")},
            "ItemsMetadata.GetByKey: no getByKey", 0},
        {getTypeRegistrar().get("Int"), InvokeKind::GetByOrdinal, {Value::ofInt(0)},
            "Int: no itemsMetadata", 1},
    };
    for (const auto& c : cases) {
        ds().clear();
        for (const Value& v : c.operands)
            ds().push(v);
        EXPECT_EQ(faultOf([&] { typeInvoke(c.type, &frame, &ds(), {t, c.type}, c.kind); }), c.want);
        EXPECT_EQ(ds().len(), c.depthAfter) << c.want;
    }
    ds().clear();
    Value secretValue = Value::ofInt(1);
    // With this bit set, a store to `secret` is refused. The refusal comes before the value is
    // popped, so a depth of 1 remains.
    task->restrict = toy::kRestrictBit;
    ds().push(secretValue);
    EXPECT_EQ(faultOf([&] {
        typeInvokeNamed(toys.toy, &frame, &ds(), {t, toys.toy}, InvokeKind::SetProperty, "secret");
    }),
        "operation not allowed");
    EXPECT_EQ(ds().len(), 1);
    ds().clear();
}

TEST_F(DispatchTest, StoringANameThatIsAMethodAnywhereUpTheChainIsRefused) {
    Ref<Type> sub = makeRef<Type>("Sub", &zeroNull, [](const Value& v) { return v; });
    setParent(sub.get(), toys.toy);
    // The property has a setter, so the refusal cannot come from a read-only property. It comes
    // from a method `kind` on the parent, which blocks the store even though the subtype has a
    // property of that name.
    const MemberRow kind[] = {propertyRow(
        "kind", "String", [](const Value&, int32_t) { return Value::ofStr("k"); },
        [](const Value&, const Value&, int32_t) {})};
    registerMembers(*sub, kind);
    const Value t = newToy();
    ds().push(Value::ofStr("x"));
    EXPECT_EQ(faultOf([&] {
        typeInvokeNamed(sub.get(), &frame, &ds(), {t, sub.get()}, InvokeKind::SetProperty, "kind");
    }),
        "Sub: cannot store method \"kind\"");
    ds().clear();
}

TEST_F(DispatchTest, NamedAndIndexedEntriesRefuseOtherKinds) {
    const Value t = newToy();
    const TypeObjPair pair {t, toys.toy};
    EXPECT_EQ(faultOf([&] { typeInvokeNamed(toys.toy, &frame, &ds(), pair, 2, "x"); }),
        "Toy.InvokeNamed: unknown kind 2");
    EXPECT_EQ(faultOf([&] { typeInvokeByKind(toys.toy, &frame, pair, 4, 0); }),
        "Toy.InvokeByKind: kind 4 use by-name dispatch");
    // The index comes as an argument here, so the value is the one operand sought on the data
    // stack, which is empty.
    EXPECT_EQ(faultOf([&] { typeInvokeByKind(toys.toy, &frame, pair, 3, 0); }),
        "Toy: setByOrdinal: need value on DS");
    EXPECT_EQ(
        faultOf([&] { typeInvoke(nullptr, &frame, &ds(), pair, 0); }), "Type.Invoke: nil type");
    EXPECT_EQ(faultOf([&] { typeInvokeNamed(nullptr, &frame, &ds(), pair, 7, "x"); }),
        "Type.InvokeNamed: nil type");
    EXPECT_EQ(faultOf([&] { typeInvokeByKind(nullptr, &frame, pair, 2, 0); }),
        "Type.InvokeByKind: nil type");
    EXPECT_EQ(faultOf([&] { typeInvoke(toys.toy, nullptr, nullptr, pair, 0); }),
        "pushFetchResult: nil RunFrame");
}

// Native invoke finds the receiver below the operand count of its kind.
TEST_F(DispatchTest, NativeInvokeFindsTheReceiverByKind) {
    const Value t = newToy();
    ds().push(t);
    ds().push(Value::ofInt(4));
    ds().push(Value::ofStr("count"));
    // `SetProperty` has two operands, so the receiver is the third value from the top;
    // `SetByMultiIndex` has three and `CallMethod` one. Each call takes its operands and leaves
    // the toy, which is why it is pushed once. The stored 4 then shows in `toy:4`.
    runNativeInvokeOpcode(frame, ds(), InvokeKind::SetProperty);
    ds().push(Value::ofInt(6));
    ds().push(Value::ofInt(1));
    ds().push(Value::ofInt(1));
    runNativeInvokeOpcode(frame, ds(), InvokeKind::SetByMultiIndex);
    ds().push(Value::ofStr("describe"));
    runNativeInvokeOpcode(frame, ds(), InvokeKind::CallMethod);
    EXPECT_EQ(dsText(), "<Toy> toy:4");
    EXPECT_TRUE(toyOf(t).grid[1][1].sameAs(Value::ofInt(6)));
    ds().clear();
    EXPECT_EQ(
        faultOf([&] { runNativeInvokeOpcode(frame, ds(), 0); }), "pairFromCS: empty context stack");
}

// With the receiver on another stack, a method by name still pairs from the data stack
// bottom, which the dispatch refuses for other stacks.
TEST_F(DispatchTest, DispatchIdsUseTheirLayouts) {
    const Value t = newToy();
    rp->xStack.push(t);
    EXPECT_EQ(faultOf([&] { runTypeMemberDispatchOpcode(frame, rp->xStack, 6); }),
        "pairFromCS: stack-bottom layout requires DS context stack");
    // Id 0 takes the name from the data stack and finds the receiver on the X stack. The result
    // goes to the data stack, and the toy stays where it was.
    ds().push(Value::ofStr("count"));
    runTypeMemberDispatchOpcode(frame, rp->xStack, 0);
    EXPECT_EQ(dsText(), "0");
    EXPECT_EQ(rp->xStack.len(), 1);
    ds().clear();
    rp->xStack.clear();
    // A frame with no run behind it. The data stack is empty by now, so these faults also show
    // that the frame is tested before an operand is sought.
    RunFrame noRun;
    EXPECT_EQ(faultOf([&] { runTypeMemberDispatchOpcode(noRun, ds(), 0); }),
        "typeMemberDispatch: nil frame");
    EXPECT_EQ(
        faultOf([&] { runNativeInvokeOpcode(noRun, ds(), 0); }), "runNativeInvoke: nil RunFrame");
    EXPECT_EQ(faultOf([&] { runCollectionOp(noRun, ds(), 0, 1); }), "runCollectionOp: nil frame");
    EXPECT_EQ(faultOf([&] { runFetch(noRun, ds()); }), "runFetch: nil frame");
    EXPECT_EQ(faultOf([&] { runStore(noRun, ds()); }), "runStore: nil frame");
    EXPECT_EQ(faultOf([&] { runMethodInvoke(noRun, ds()); }), "runMethodInvoke: nil frame");
}

} // namespace
} // namespace orvek::testing
