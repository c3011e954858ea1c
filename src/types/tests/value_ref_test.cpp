// Value references: data-table slots, property and method references made by host code, and
// the faults of the reference words on references without a target.
#include "types/member_dispatch.h"
#include "types/tests/types_test_support.h"
#include "types/value_ref.h"

namespace orvek::testing {
namespace {

// Both references name slot 1 of the same table, so a store through one must show in a fetch
// through the other. Making a reference tests no range: indexes 5 and -1 are accepted and fault on
// the first store or fetch, against a length of 2, the cells appended.
TEST_F(TypesTest, ADataSlotReferenceReadsAndWritesTheCellInPlace) {
    auto dt = makeRef<DataTable>(4, 4);
    dt->append(Value::ofInt(1));
    dt->append(Value::ofInt(2));
    auto ref = makeRef<DTSlotRef>(dt, 1);
    auto other = makeRef<DTSlotRef>(dt, 1);
    ref->store(Value::ofStr("new"));
    EXPECT_EQ(other->fetch().asStr(), "new");
    EXPECT_EQ(ref->orvekType(), getTypeRegistrar().get("DTSlotRef"));
    // Slot 0 exists, so the fault here comes from the third constructor argument and not from the
    // range test.
    EXPECT_EQ(faultOf([&] { makeRef<DTSlotRef>(dt, 0, true)->store(Value()); }),
        "DTRef: store not allowed");
    EXPECT_EQ(faultOf([&] { makeRef<DTSlotRef>(dt, 5)->store(Value()); }),
        "CodeDataTable: write out of range: idx 5, len 2");
    EXPECT_EQ(faultOf([&] { makeRef<DTSlotRef>(dt, -1)->fetch(); }),
        "CodeDataTable: read out of range: idx -1, len 2");
}

// The receiver is a Toy, yet the bound record must be the very one filed on the base type, not a
// copy. Invoking it leaves the result on the data stack.
TEST_F(TypesTest, MethodReferencesBindAMethodFoundAlongTheChain) {
    const Value t = newToy();
    Ref<MethodRef> kind = newMethodRef(t, "kind");
    EXPECT_EQ(kind->method.get(), toys.base->getMethodMetadata("kind"));
    EXPECT_EQ(kind->orvekType(), getTypeRegistrar().get("MethodRef"));
    kind->invoke(&frame);
    EXPECT_EQ(ds().pop().asStr(), "toy");
    const struct {
        Value obj;
        const char* name;
        const char* want;
    } cases[] = {
        {Value(), "kind", "NewMethodRef: obj is nil"},
        {t, "", "NewMethodRef: methodName is empty"},
        {t, "count", "NewMethodRef: type Toy has no #count"},
        {Value::ofInt(1), "kind", "NewMethodRef: type Int has no #kind"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(faultOf([&] { newMethodRef(c.obj, c.name); }), c.want);
}

// The first two references have an object but no member record; the third has a record but an
// empty pair for its object. Both halves are needed before a call can run.
TEST_F(TypesTest, ReferencesWithoutATargetFault) {
    const Value t = newToy();
    auto noProperty = makeRef<PropertyRef>(TypeObjPair {t, toys.toy}, nullptr);
    auto noMethod = makeRef<MethodRef>(TypeObjPair {t, toys.toy}, nullptr);
    auto noParent = makeRef<MethodRef>(
        TypeObjPair {}, Ref<MethodMetadata>(toys.toy->getMethodMetadata("bump")));
    EXPECT_EQ(faultOf([&] { noProperty->fetch(); }), "PropertyRef.Fetch: nil ref");
    EXPECT_EQ(faultOf([&] { noProperty->store(Value()); }), "PropertyRef.Store: nil ref");
    EXPECT_EQ(faultOf([&] { noMethod->invoke(&frame); }), "MethodRef.Invoke: nil ref");
    EXPECT_EQ(noProperty->orvekType(), getTypeRegistrar().get("PropertyRef"));
    ds().push(Value::of(noParent));
    EXPECT_EQ(faultOf([&] { runMethodInvoke(frame, ds()); }),
        "resolveMethodRefParent: nil ref or Parent");
    // What counts is the kind of the value: a PropertyRef with a null record is still a member
    // reference, while a plain Toy is not.
    EXPECT_TRUE(isMemberRef(Value::of(noProperty)));
    EXPECT_FALSE(isMemberRef(t));
}

// Host reads and writes through a PropertyRef make no restriction test; `@` makes it.
TEST_F(TypesTest, OnlyTheReferenceWordsTestTheMask) {
    const Value t = newToy();
    auto secret = makeRef<PropertyRef>(
        TypeObjPair {t, toys.toy}, Ref<PropertyMetadata>(toys.toy->getPropertyMetadata("secret")));
    // The mask is set before the host store and fetch, so their success shows that they ignore it.
    // The same reference then faults when it goes through runFetch.
    task->restrict = toy::kRestrictBit;
    secret->store(Value::ofUint(9));
    EXPECT_EQ(secret->fetch().asInt(), 9);
    ds().push(Value::of(secret));
    EXPECT_EQ(faultOf([&] { runFetch(frame, ds()); }), "operation not allowed");
    // The word has taken its operand off the stack even though it faulted.
    EXPECT_TRUE(ds().empty());
}

} // namespace
} // namespace orvek::testing
