// The list records and types from the host side: the adapters of the list types, the receiver
// test of the words, the iterator's edges, byte texts, text pairs, and the lists that other
// parts of the system hand out.
#include "collections/list_makers.h"
#include "kernel/tests/test_support.h"
#include "types/type_registrar.h"

namespace orvek::testing {
namespace {

// Each test gets the run and frame of LocalFrameTest. Words are driven as a program would drive
// them: arguments are pushed on the data stack, then the word is called with its receiver, then
// results are popped.
class ListTest : public LocalFrameTest {
protected:
    static Type* type(std::string_view name) { return getTypeRegistrar().get(name); }
    // Runs a member of a type's method table on a receiver.
    void call(std::string_view typeName, std::string_view method, const Value& receiver) {
        // The type comes from the given name and not from the receiver, so a test can pair a word
        // with a receiver of another kind and watch it refuse.
        Type* t = type(typeName);
        methodInvokeCall(t->getMethodMetadata(method), &frame, {receiver, t});
    }

    ValueStack& ds() { return run->rp->dataStack; }
};

// The check goes by the host class of the list, not by its name or its parent type.
TEST_F(ListTest, EachTypeAdmitsNoneAndItsOwnHostKindOnly) {
    const Value floats = Value::of(newNumericList<ElemKind::Float32>("FloatList", 0));
    const Value float32s = Value::of(newNumericList<ElemKind::Float32>("Float32List", 0));
    const Value int32s = Value::of(newNumericList<ElemKind::Int32>("Int32List", 0));
    const Value strings = Value::of(newStringList());
    const Value atomicStrings = Value::of(newAtomicStringListWithCapacity(0));
    const Value atomicAny = Value::of(newAtomicAnyListWithCapacity(0));
    const Value any = Value::of(newAnyListWithCapacity(0));
    struct Case {
        const char* type;
        Value v;
        const char* fault;
    };
    // FloatList and Float32List are both built on ElemKind::Float32, so each takes the other's
    // list, while Int and Int32 are separate kinds. AtomicList has List as its parent, yet a List
    // refuses one. ProtoList takes null and a list of texts but not an int.
    const Case cases[] = {
        {"FloatList", float32s, ""},
        {"Float32List", floats, ""},
        {"IntList", int32s, "IntList.checkCoerceType: expected IntList or nil, got Int32List"},
        {"StringList", atomicStrings,
            "StringList.checkCoerceType: expected StringList or nil, got AtomicStringList"},
        {"AtomicStringList", strings,
            "AtomicStringList.checkCoerceType: expected AtomicStringList or nil, got StringList"},
        {"List", atomicAny, "List.checkCoerceType: expected List or nil, got AtomicList"},
        {"AtomicList", any, "AtomicList.checkCoerceType: expected AtomicList or nil, got List"},
        {"ByteList", Value(), ""},
        {"ProtoList", atomicStrings, ""},
        {"ProtoList", Value::ofInt(1),
            "ProtoList.checkCoerceType: expected ProtoList or nil, got int"},
    };
    // An empty fault text means that the check passed.
    for (const Case& c : cases) {
        EXPECT_EQ(faultOf([&] { (void)type(c.type)->checkCoerceType(c.v); }), c.fault) << c.type;
    }
}

TEST_F(ListTest, TheListTypesHaveTheirParentsAndZeroValues) {
    struct Case {
        const char* type;
        const char* parent;
    };
    const Case cases[] = {{"List", "ProtoList"}, {"StringList", "ProtoList"},
        {"AtomicList", "List"}, {"AtomicStringList", "StringList"}, {"UintList", "ProtoList"},
        {"FloatList", "ProtoList"}, {"StringKeyValueList", "ProtoList"}};
    for (const Case& c : cases) {
        EXPECT_EQ(type(c.type)->getParent(), type(c.parent)) << c.type;
        EXPECT_TRUE(type(c.type)->zero().isNull()) << c.type;
    }
    // The parent type differs from its children here: its zero value is the int 0, not null.
    EXPECT_EQ(type("ProtoList")->zero().asInt(), 0);
}

TEST_F(ListTest, MembersKeepTheirRegistrationOrder) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < type("ByteList")->methods()->len(); i++)
        names.push_back(type("ByteList")->methods()->at(i)->name);
    const std::vector<std::string> want {"append", "insertAt", "hasItem", "deleteItem", "deleteAt",
        "clear", "enqueue", "dequeue", "push", "pop", "peek", "depth", "shuffle", "sort",
        "asString"};
    // Whole vectors are compared, so a member added, dropped or moved in the registration fails
    // here.
    EXPECT_EQ(names, want);
    EXPECT_EQ(type("ByteList")->getPropertyNames(), std::vector<std::string> {"len"});
    EXPECT_EQ(type("AtomicList")->methods()->get("sort"), nullptr);
    EXPECT_NE(type("AtomicStringList")->methods()->get("sort"), nullptr);
}

TEST_F(ListTest, AWordRefusesAListOfAnotherKind) {
    const Value any = Value::of(newAnyListWithCapacity(0));
    // This is the item to append. The receiver is refused, and the argument must still be gone
    // from the stack afterwards.
    ds().push(Value::ofInt(1));
    EXPECT_EQ(faultOf([&] { call("ByteList", "append", any); }),
        "type mismatch: expected ByteList, got List");
    EXPECT_EQ(ds().len(), 0);
    const Value bytes = Value::of(newNumericList<ElemKind::Byte>("ByteList", 0));
    EXPECT_EQ(faultOf([&] { call("AtomicList", "clear", bytes); }),
        "type mismatch: expected AtomicList, got ByteList");
}

TEST_F(ListTest, AnIteratorWalksItsCopyAndStaysOnItsLastItem) {
    Ref<IntList> l = newNumericList<ElemKind::Int>("IntList", 0);
    l->append(1);
    l->append(2);
    const Value it = l->getIter();
    Iterator* iter = iteratorOf(it);
    // Before the first step the position is -1, which is out of range even though the list has two
    // items.
    EXPECT_EQ(faultOf([&] { (void)iter->current(); }), "List: index -1 out of range for len 2");
    // The list now holds only 9. The iterator must still step twice and end on 2, which shows that
    // it reads the items taken when it was made.
    l->clear();
    l->append(9);
    EXPECT_TRUE(iter->getNext());
    EXPECT_TRUE(iter->getNext());
    EXPECT_FALSE(iter->getNext());
    EXPECT_FALSE(iter->getNext());
    // The two failed steps did not move the position past the end, so the current item is still
    // the last one, 2.
    EXPECT_EQ(iter->current().asInt(), 2);
    const Value empty = newAnyListWithCapacity(0)->getIter();
    EXPECT_FALSE(iteratorOf(empty)->getNext());
}

TEST_F(ListTest, InsertingReportsTheIndexBeforeTheValue) {
    Ref<StringList> l = newStringList();
    // Both the index and the value are wrong here, and the index is the one reported. At index 0,
    // which equals the length and is valid for an insert, the value's fault shows instead. A put
    // needs an existing item, so index 0 faults on the empty list.
    EXPECT_EQ(faultOf([&] { l->insertAtFromAny(1, Value::ofInt(3)); }),
        "List: index 1 out of range for len 0");
    EXPECT_EQ(faultOf([&] { l->insertAtFromAny(0, Value::ofInt(3)); }),
        "StringList.setCoerceFromAnyFn: expected string, got int");
    EXPECT_EQ(faultOf([&] { l->putFromAny(0, Value::ofInt(3)); }),
        "List: index 0 out of range for len 0");
    EXPECT_EQ(l->len(), 0);
}

TEST_F(ListTest, BytesGoIntoTextAndBackUnchanged) {
    // The length is given because the text holds a zero byte, where a plain C string would end.
    // 0xff must read back as 255, not as -1.
    const std::string raw("\xff\x00\xc3", 3);
    Ref<ByteList> bytes = newByteListFromString(raw);
    EXPECT_EQ(bytes->len(), 3);
    EXPECT_EQ(bytes->atAsAny(0).asInt(), 255);
    // The word is given a null argument; its result is popped after the call.
    ds().push(Value());
    call("ByteList", "asString", Value::of(bytes));
    EXPECT_EQ(ds().pop().asStr(), raw);
    EXPECT_EQ(newByteListFromString("")->len(), 0);
    EXPECT_EQ(bytes->orvekType(), type("ByteList"));
}

TEST_F(ListTest, TextPairsMatchByBothTextsAndAreStoredAsCopies) {
    Ref<StringKeyValueList> l = newStringKeyValueListWithCapacity(2);
    const Value pair
        = Value::of(makeRef<StringKeyValue>(TextPair {Value::ofStr("k"), Value::ofStr("v")}));
    l->appendFromAny(pair);
    // A separate object with equal texts, so a match cannot come from object identity. The next
    // pair differs only in its value text, which must be enough to miss.
    const Value same
        = Value::of(makeRef<StringKeyValue>(TextPair {Value::ofStr("k"), Value::ofStr("v")}));
    const Value other
        = Value::of(makeRef<StringKeyValue>(TextPair {Value::ofStr("k"), Value::ofStr("w")}));
    EXPECT_TRUE(l->hasItem(same));
    EXPECT_FALSE(l->hasItem(other));
    // The stored item is another object than the pair passed in.
    EXPECT_NE(l->atAsAny(0).asObject(), pair.asObject());
    EXPECT_EQ(faultOf([&] { l->appendFromAny(Value::ofStr("k")); }),
        "StringKeyValueList.setCoerceFromAnyFn: expected StringKeyValue, got string");
    // The put replaces the value of the pair already there, k=v becoming k=x, and the add puts a
    // second pair k=y after it. The look-up therefore gives the first match, x, and the length is
    // 2, not 3.
    skvPut(*l, Value::ofStr("k"), Value::ofStr("x"));
    skvAddFromAny(*l, Value::ofStr("k"), Value::ofStr("y"));
    EXPECT_EQ(skvGet(*l, Value::ofStr("k")).asStr(), "x");
    EXPECT_EQ(l->len(), 2);
}

TEST_F(ListTest, HostListsOfTextsReportStringList) {
    Ref<StringList> l = initNewStringList({Value::ofStr("a"), Value::ofStr("b")});
    EXPECT_EQ(l->orvekType(), type("StringList"));
    EXPECT_EQ(l->atAsAny(1).asStr(), "b");
}

TEST_F(ListTest, MixinsComeBackAsAListInTheirOrder) {
    auto t = makeRef<Type>("Mixed", &zeroNull, [](const Value& v) { return v; });
    // The callbacks do nothing, since only the recorded mixins and their order are tested.
    applyMixin(t.get(), type("ByteList"), [](Type*) {});
    applyMixin(t.get(), type("IntList"), [](Type*) {});
    call("Type", "tryGetMixinTypes", Value::ofObject(t.get()));
    // The word leaves two results with the flag on top, so the flag has to be popped before the
    // list.
    EXPECT_TRUE(ds().pop().asBool());
    const Value list = ds().pop();
    const auto* mixins = list.as<AnyList>();
    ASSERT_NE(mixins, nullptr);
    ASSERT_EQ(mixins->len(), 2);
    EXPECT_EQ(mixins->at(0).asObject(), type("ByteList"));
    EXPECT_EQ(mixins->at(1).asObject(), type("IntList"));
}

} // namespace
} // namespace orvek::testing
