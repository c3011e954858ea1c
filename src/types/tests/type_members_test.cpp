// Type records: filing and resolving a host type, inherited look-up, the faults of the add
// operations, mixins, the class type, and the checks of the member records.
#include "types/host_adapter.h"
#include "types/member_table.h"
#include "types/tests/types_test_support.h"
#include "types/type_invoke.h"
#include "types/type_registrar.h"

namespace orvek::testing {
namespace {

// Tests type records on two kinds of subject: the toy types, with their full set of members, and
// bare types from plainType that a test fills itself through declare and declareItems. The
// handlers at the top are stubs that do no real work: they echo their sub-code, return a number
// that shows which form ran, or leave a value in a global. Several tests walk a table of cases,
// run each action under faultOf and compare the exact message, so the texts and the order of the
// checks behind them are part of what is fixed here.
Value readInt(const Value&, int32_t sub) {
    return Value::ofInt(sub);
}

void noCall(RunFrame&, const TypeObjPair&, int32_t) { }

Value noItem(const Value&, std::span<const Value>, int32_t) {
    return Value();
}

// The item handlers below answer, or leave in gLastItemSet, the sub-code they were called with.
int32_t gLastItemSet = -1;

Value itemSubCode(const Value&, const Value&, int32_t sub) {
    return Value::ofInt(sub);
}

void setItemSubCode(const Value&, const Value&, const Value&, int32_t sub) {
    gLastItemSet = sub;
}

// A bool cannot carry the sub-code back, so this answers whether it was 5, the code its row is
// given in the test below.
bool hasItemSubCode(const Value&, const Value&, int32_t sub) {
    return sub == 5;
}

Value indexedSubCode(const Value&, std::span<const Value>, int32_t sub) {
    return Value::ofInt(sub);
}

void setIndexedSubCode(const Value&, const Value&, std::span<const Value>, int32_t sub) {
    gLastItemSet = sub;
}

// A two-index accessor whose short form takes row 0 only: it answers 100 + the column, or
// keeps the value it was given; the full accessor answers 200 + the column and keeps its value
// in gFullItemSet.
Value gShortItemSet, gFullItemSet;

// Ignores the row and reads the second index, so column 3 gives 203 whatever the row.
Value fullCellAt(const Value&, std::span<const Value> at, int32_t) {
    return Value::ofInt(200 + at[1].asInt());
}

void setFullCellAt(const Value&, const Value& v, std::span<const Value>, int32_t) {
    gFullItemSet = v;
}

// Returning false declines the access and leaves out untouched, and the full accessor then runs.
// Row 0 with column 3 gives 103.
bool shortCellAt(const Value&, int32_t r, int32_t c, Value& out, int32_t) {
    if (r != 0) return false;
    out = Value::ofInt(100 + c);
    return true;
}

// Keeps the value exactly as it came, so a test can see that no conversion took place before the
// short form.
bool setShortCellAt(const Value&, int32_t r, int32_t, const Value& v, int32_t) {
    if (r != 0) return false;
    gShortItemSet = v;
    return true;
}

// Registers the rows of one declaration, as a type's member table would.
void declare(Type* t, std::initializer_list<MemberRow> rows) {
    // The span points into the list's temporary array, which ends with the caller's statement, so
    // nothing may keep the span beyond this call.
    registerMembers(*t, std::span(rows.begin(), rows.size()));
}

void declareItems(Type* t, std::initializer_list<ItemRow> rows) {
    // The item type is fixed to "Int" for all the types declared here, which is the type the full
    // setter's value is converted to.
    registerItems(*t, "Int", std::span(rows.begin(), rows.size()));
}

TEST_F(TypesTest, ToyTypeResolvesAParentFiledAfterIt) {
    // A registrar of its own, with the global one as its parent, so type indexes start at 0 and
    // filing leaves the global registrar alone.
    TypeRegistrar tr(&getTypeRegistrar());
    Ref<Type> toyType = toy::buildToyType(tr);
    tr.registerCurrentType(toyType);
    EXPECT_EQ(toyType->typeIdx(), 0);
    // ToyBase is not filed yet, so the parent field stays null, getParent falls back to ProtoType
    // and one registration waits.
    EXPECT_EQ(toyType->parentField(), nullptr);
    EXPECT_EQ(toyType->getParent(), protoType());
    EXPECT_EQ(tr.pendingRegistrations(), 1);

    Ref<Type> base = toy::buildToyBaseType(tr);
    tr.registerCurrentType(base);
    tr.resolveRegistrations();
    EXPECT_EQ(base->typeIdx(), 1);
    EXPECT_EQ(tr.pendingRegistrations(), 0);
    EXPECT_EQ(toyType->getParent(), base.get());
    // The rows named their types as text; after resolving, they point at the records of the outer
    // registrar.
    EXPECT_EQ(toyType->getPropertyMetadata("count")->type, getTypeRegistrar().get("Int"));
    EXPECT_EQ(toyType->getPropertyMetadata("label")->type, getTypeRegistrar().get("String"));
    EXPECT_EQ(toyType->getClassPropertyMetadata("motto")->type, getTypeRegistrar().get("String"));
    EXPECT_EQ(toyType->ownItems()->itemType, getTypeRegistrar().get("Int"));
    EXPECT_EQ(toyType->ownItems()->multiIndexArity, 2);
    EXPECT_EQ(toyType->getMethodMetadata("wipe")->restrict, toy::kRestrictBit);
    EXPECT_EQ(toyType->getPropertyMetadata("secret")->restrict, toy::kRestrictBit);
    EXPECT_FALSE(toyType->getPropertyMetadata("size")->hasSet());
    EXPECT_TRUE(toyType->hasClassMethod("new"));
    EXPECT_EQ(tr.get("Int"), getTypeRegistrar().get("Int"));
    // get goes on to the parent registrar, while getLocal stops at this one, where Int was never
    // filed.
    EXPECT_EQ(tr.getLocal("Int"), nullptr);
}

TEST_F(TypesTest, LookUpWalksTheParentChainAndStopsAtProtoType) {
    Type* proto = protoType();
    ASSERT_NE(proto, nullptr);
    struct Case {
        const char* name;
        Type* owner;
    };
    const Case methods[]
        = {{"bump", toys.toy}, {"kind", toys.base}, {"_tryGetIter", proto}, {"nope", nullptr}};
    for (const Case& c : methods) {
        MethodMetadata* mm = toys.toy->getMethodMetadata(c.name);
        // The expected record comes straight from the owner's own table, so equal pointers show
        // that look-up hands out that very record and not a copy. Without an owner the expected
        // answer is null.
        MethodMetadata* own = c.owner ? c.owner->methods()->get(c.name)->value.get() : nullptr;
        EXPECT_EQ(mm, own) << c.name;
    }
    EXPECT_EQ(toys.toy->getPropertyMetadata("origin"),
        toys.base->properties()->get("origin")->value.get());
    EXPECT_EQ(toys.toy->getClassMethodMetadata("family"),
        toys.base->classMethods()->get("family")->value.get());
    EXPECT_EQ(proto->getParent(), nullptr);
    EXPECT_EQ(toys.base->getParent(), proto);
    EXPECT_EQ(toys.toy->getParent(), toys.base);
    // Look-up goes up the chain and not down, so the root does not see a member of Toy.
    EXPECT_EQ(proto->getMethodMetadata("bump"), nullptr);
}

// A type whose parent field names ProtoType keeps ProtoType's members: only ProtoType
// itself ends the chain.
TEST_F(TypesTest, AnExplicitProtoTypeParentStillInheritsTheRoot) {
    Ref<Type> t = plainType("Rooted");
    setParent(t.get(), protoType());
    // getParent also answers ProtoType for a type with no parent set, so this line alone proves
    // little; the inherited method is the real check.
    EXPECT_EQ(t->getParent(), protoType());
    EXPECT_NE(t->getMethodMetadata("_tryGetIter"), nullptr);
}

TEST_F(TypesTest, ItemsAreInheritedButOnlyOwnPropertiesAreListed) {
    Ref<Type> child = plainType("Child");
    setParent(child.get(), toys.toy);
    // The child has no items record of its own and gets the parent's by the same pointer.
    EXPECT_EQ(child->getItemsMetadata(), toys.toy->ownItems());
    EXPECT_EQ(child->ownItems(), nullptr);
    EXPECT_TRUE(child->getPropertyNames().empty());
    // The names come in the order of the member table, and "origin" is absent because it belongs
    // to ToyBase.
    EXPECT_EQ(toys.toy->getPropertyNames(),
        (std::vector<std::string> {"count", "label", "size", "secret", "asAny", "asBool",
            "asString", "asInt", "asUint", "asFloat", "asNull"}));
}

TEST_F(TypesTest, AddOperationsFaultWithTheirMessages) {
    struct Case {
        const char* label;
        std::function<void(Type*)> act;
        const char* want;
    };
    const Case cases[] = {
        {"method then property",
            [](Type* t) {
                // The handlers are null because adding a member never calls them. The first row
                // goes in, the second meets it and faults, and the message names the newcomer
                // first.
                declare(t, {methodRow("x", nullptr), propertyRow("x", "Int", nullptr)});
            },
            "T: property \"x\" collides with method"},
        {"property then method",
            [](Type* t) {
                declare(t, {propertyRow("x", "Int", nullptr), methodRow("x", nullptr)});
            },
            "T: method \"x\" collides with property"},
        {"class method then class property",
            [](Type* t) {
                declare(t, {classMethodRow("x", nullptr), classPropertyRow("x", "Int", nullptr)});
            },
            "T: class property \"x\" collides with class method"},
        {"class property then class method",
            [](Type* t) {
                declare(t, {classPropertyRow("x", "Int", nullptr), classMethodRow("x", nullptr)});
            },
            "T: class method \"x\" collides with class property"},
        {"duplicate property",
            [](Type* t) {
                // Two members of the same kind are caught by the list that stores them, hence a
                // message from "SFM.Add" and not one about a collision with another kind.
                declare(t, {propertyRow("x", "Int", nullptr), propertyRow("x", "Int", nullptr)});
            },
            "SFM.Add: duplicate name \"x\""},
        {"duplicate class method",
            [](Type* t) {
                declare(t, {classMethodRow("x", nullptr), classMethodRow("x", nullptr)});
            },
            "SFM.Add: duplicate name \"x\""},
        {"empty member name", [](Type* t) { declare(t, {methodRow("", nullptr)}); },
            "SFM.Add: empty name"},
        {"property without type name", [](Type* t) { declare(t, {propertyRow("x", "", nullptr)}); },
            "Type.AddProperty: empty type name"},
        {"class property without type name",
            [](Type* t) { declare(t, {classPropertyRow("x", "", nullptr)}); },
            "Type.AddClassProperty: empty type name"},
        {"resolved property without type",
            [](Type* t) { t->addResolvedProperty("x", makeRef<PropertyMetadata>(), nullptr); },
            "Type.AddResolvedProperty: nil field type"},
        {"items twice",
            [](Type* t) {
                // Even an empty list of rows creates the items record, so the second call finds
                // one already set.
                declareItems(t, {});
                declareItems(t, {});
            },
            "T: itemsMetadata already set"},
        {"multi-index without arity",
            [](Type* t) { declareItems(t, {getByIndicesRow(noItem, 0)}); },
            "T: registerItems: multi-index requires multiIndexArity >= 1"},
        {"item access twice",
            [](Type* t) {
                // Both rows agree on two indexes, so the fault is about the repeated access and
                // not about the count.
                declareItems(t, {getByIndicesRow(noItem, 2), getByIndicesRow(noItem, 2)});
            },
            "T: registerItems: GetByMultiIndex given twice"},
        {"multi-index rows that disagree",
            [](Type* t) {
                // The setter's handler is null, yet its count of 3 is still compared with the
                // getter's 2.
                declareItems(t, {getByIndicesRow(noItem, 2), setByIndicesRow(nullptr, 3)});
            },
            "T: registerItems: multi-index rows take 2 and 3 indexes"},
        {"class resolution without name", [](Type* t) { addClassResolution(t, ""); },
            "Type.AddClassResolution: empty proto type name"},
        {"class resolution on none", [](Type*) { addClassResolution(nullptr, "X"); },
            "Type.AddClassResolution: nil type"},
        {"parent none", [](Type* t) { setParent(t, nullptr); }, "T.SetParent: nil parent"},
        {"parent of none", [](Type* t) { setParent(nullptr, t); }, "Type.SetParent: nil type"},
        {"self parent", [](Type* t) { setParent(t, t); }, "T.SetParent: self-parent"},
        {"mixin on none", [](Type* t) { applyMixin(nullptr, t, [](Type*) {}); },
            "ApplyMixin: nil type"},
        {"mixin none", [](Type* t) { applyMixin(t, nullptr, [](Type*) {}); },
            "T.ApplyMixin: nil mixin type"},
        {"mixin without register", [](Type* t) { applyMixin(t, t, nullptr); },
            "T.ApplyMixin: nil register"},
        {"property by name", [](Type* t) { propertyByName(t, "zz"); },
            "T: unknown property \"zz\""},
        {"method by name", [](Type* t) { methodByName(t, "zz"); }, "T: unknown method \"zz\""},
        {"class method by name", [](Type* t) { classMethodByName(t, "zz"); },
            "T: unknown class method \"zz\""},
        {"property by name of none", [](Type*) { propertyByName(nullptr, "zz"); },
            "Type.PropertyByName: nil type"},
        {"method by name of none", [](Type*) { methodByName(nullptr, "zz"); },
            "Type.MethodByName: nil type"},
        {"class method by name of none", [](Type*) { classMethodByName(nullptr, "zz"); },
            "Type.ClassMethodByName: nil type"},
        {"no name", [](Type*) { plainType(""); }, "NewRegisteringType: empty name"},
        {"no zero maker", [](Type*) { Type("Z", nullptr, [](const Value& v) { return v; }); },
            "NewRegisteringType: nil getZero"},
        {"no check-and-coerce", [](Type*) { Type("Z", &zeroNull, nullptr); },
            "NewRegisteringType: nil checkCoerce"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh type, since some actions leave it partly filled before they
        // fault.
        Ref<Type> t = plainType("T");
        EXPECT_EQ(faultOf([&] { c.act(t.get()); }), c.want) << c.label;
    }
}

TEST_F(TypesTest, APropertyAndAClassPropertyMayShareAName) {
    Ref<Type> t = plainType("T");
    // Properties and class properties are kept in separate tables; a name collides with a method
    // on the same side, not with the property on the other.
    declare(t.get(), {propertyRow("x", "Int", readInt), classPropertyRow("x", "Int", readInt)});
    EXPECT_NE(t->getPropertyMetadata("x"), t->getClassPropertyMetadata("x"));
    // This covers the type's own members, and a name that was never declared is free.
    EXPECT_TRUE(t->ownMemberNameTaken("x"));
    EXPECT_FALSE(t->ownMemberNameTaken("y"));
}

TEST_F(TypesTest, ACycleIsRefusedAndTheOldParentStays) {
    Ref<Type> a = plainType("A"), b = plainType("B"), c = plainType("C");
    setParent(b.get(), a.get());
    setParent(c.get(), b.get());
    // C already leads to B and B to A, so making C the parent of A would close a ring and look-up
    // along the chain would not end. The message names the parent that was refused.
    EXPECT_EQ(faultOf([&] { setParent(a.get(), c.get()); }), "A.SetParent: cycle via C");
    EXPECT_EQ(a->parentField(), nullptr);
    setParent(a.get(), toys.base);
    // After the refusal a valid parent is still accepted, and C now reaches "kind" through B, A
    // and ToyBase.
    EXPECT_EQ(c->getMethodMetadata("kind"), toys.base->getMethodMetadata("kind"));
}

TEST_F(TypesTest, AMixinStampsItsMembersAndRefusesNesting) {
    Ref<Type> t = plainType("T"), mixin = plainType("M"), other = plainType("O");
    const MemberRow rows[] = {methodRow("save", noCall), propertyRow("model", "String", readInt)};
    // The callback registers on the type it is handed, and members added while it runs are stamped
    // with the mixin they came from.
    applyMixin(t.get(), mixin.get(), [&](Type* target) { registerMembers(*target, rows); });
    EXPECT_EQ(t->getMethodMetadata("save")->mixinType, mixin.get());
    EXPECT_EQ(t->getPropertyMetadata("model")->mixinType, mixin.get());
    EXPECT_EQ(t->getMixinTypes(), std::vector<Type*> {mixin.get()});

    // The inner call finds O still registering on the same type and is refused before its own
    // callback matters; the message names O, the mixin in progress, and not M.
    const std::string nested = faultOf([&] {
        applyMixin(t.get(), other.get(),
            [&](Type* target) { applyMixin(target, mixin.get(), [](Type*) {}); });
    });
    EXPECT_EQ(nested, "T.ApplyMixin: nested ApplyMixin (already registering O)");
    // The fault must also clear the mark of the running mixin. If it stayed, the plain method
    // added next would be stamped with O, and later mixins would be refused as nested.
    EXPECT_EQ(t->mixinRegistering(), nullptr);
    declare(t.get(), {methodRow("plain", nullptr)});
    EXPECT_EQ(t->getMethodMetadata("plain")->mixinType, nullptr);
    // M is still the one mixin listed: O never finished, so it was not recorded.
    EXPECT_EQ(t->getMixinTypes().size(), 1u);
}

TEST_F(TypesTest, TheClassTypeShowsTheClassTablesAndIsRenewedByAClassMethod) {
    Ref<Type> t = plainType("T");
    Type* cls = t->orvekType();
    EXPECT_EQ(cls->name(), "Class");
    EXPECT_EQ(cls->typeIdx(), 0);
    EXPECT_EQ(cls->classOf(), t.get());
    EXPECT_EQ(cls->getParent(), getTypeRegistrar().get("Type"));
    // The class type is kept once made, so asking again gives the same pointer.
    EXPECT_EQ(t->orvekType(), cls);
    declare(t.get(), {classPropertyRow("late", "Int", readInt)});
    // A class property added later shows through the class type already handed out, as both look
    // at the same record.
    EXPECT_EQ(cls->getPropertyMetadata("late"), t->getClassPropertyMetadata("late"));
    EXPECT_EQ(cls->getMethodMetadata("_tryGetIter"), protoType()->getMethodMetadata("_tryGetIter"));
    declare(t.get(), {classMethodRow("make", nullptr)});
    Type* renewed = t->orvekType();
    // Adding a class method does replace the class type, so a pointer taken earlier no longer
    // shows the current class methods. Ask the type again after adding one.
    EXPECT_NE(renewed, cls);
    EXPECT_EQ(renewed->getMethodMetadata("make"), t->getClassMethodMetadata("make"));
    // The old class type is still readable after the renewal, so code that holds its pointer does
    // not meet a freed object.
    EXPECT_EQ(cls->name(), "Class");
    // createClassType builds a new object on each call; orvekType is the one that keeps it.
    EXPECT_NE(t->createClassType().get(), renewed);
    // When the value is itself a type, the pair takes the current class type, which is how class
    // members are found by name.
    EXPECT_EQ(newTypeObjPair(Value::ofObject(t.get())).typ, renewed);
}

TEST_F(TypesTest, NaturalTextOfATypeNamesIt) {
    EXPECT_EQ(typeNaturalString(getTypeRegistrar().get("List")), "Type: List");
    // A null type gives a text and not a fault.
    EXPECT_EQ(typeNaturalString(nullptr), "Type(nil)");
}

TEST_F(TypesTest, ItemAccessorsFaultWithTheirOwnMessages) {
    // A default record has no accessors at all, so each operation must fault on it by name.
    const ItemsMetadata empty;
    // The receiver is a null value, which does no harm because the checks fault before a handler
    // could use it.
    const Value r, k = Value::ofInt(0);
    const Value idx[] = {Value::ofInt(0), Value::ofInt(0), Value::ofInt(0)};
    const std::span<const Value> three(idx, 3);
    struct Case {
        std::function<void(const ItemsMetadata*)> act;
        // The two names build the expected texts: for the key getter, "ItemsMetadata.GetByKey: nil
        // metadata" without a record and "ItemsMetadata.GetByKey: no getByKey" with the empty one.
        const char* op;
        const char* accessor;
    };
    const Case cases[] = {
        {[&](const ItemsMetadata* im) { itemsGetByOrdinal(im, r, k); }, "GetByOrdinal",
            "getByOrdinal"},
        {[&](const ItemsMetadata* im) { itemsSetByOrdinal(im, r, k, k); }, "SetByOrdinal",
            "setByOrdinal"},
        {[&](const ItemsMetadata* im) { itemsGetByKey(im, r, k); }, "GetByKey", "getByKey"},
        {[&](const ItemsMetadata* im) { itemsSetByKey(im, r, k, k); }, "SetByKey", "setByKey"},
        {[&](const ItemsMetadata* im) { itemsHasByKey(im, r, k); }, "HasByKey", "hasByKey"},
        {[&](const ItemsMetadata* im) { itemsGetByMultiIndex(im, r, three); }, "GetByMultiIndex",
            "getByMultiIndex"},
        {[&](const ItemsMetadata* im) { itemsSetByMultiIndex(im, r, k, three); }, "SetByMultiIndex",
            "setByMultiIndex"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(faultOf([&] { c.act(nullptr); }),
            std::string("ItemsMetadata.") + c.op + ": nil metadata");
        EXPECT_EQ(faultOf([&] { c.act(&empty); }),
            std::string("ItemsMetadata.") + c.op + ": no " + c.accessor);
    }
    const ItemsMetadata* items = toys.toy->ownItems();
    const Value t = newToy();
    // The count is compared with the declared arity of 2 before the handler runs, so gridCell is
    // not reached with too many or too few indexes.
    EXPECT_EQ(faultOf([&] { itemsGetByMultiIndex(items, t, three); }),
        "ItemsMetadata.GetByMultiIndex: got 3 indexes, want 2");
    EXPECT_EQ(faultOf([&] { itemsSetByMultiIndex(items, t, k, three.first(1)); }),
        "ItemsMetadata.SetByMultiIndex: got 1 indexes, want 2");
}

TEST_F(TypesTest, ItemSettersCoerceByTheItemType) {
    const ItemsMetadata* items = toys.toy->ownItems();
    const Value t = newToy();
    // Uint to Int keeps the 32 bits, so 4294967295 is stored as -1 and does not fault.
    itemsSetByOrdinal(items, t, Value::ofInt(1), Value::ofUint(4294967295u));
    itemsSetByKey(items, t, Value::ofStr("k"), Value::ofUint(2));
    const Value at[] = {Value::ofInt(2), Value::ofInt(0)};
    // The value stands before the indexes in this call, and the cell written is row 2, column 0.
    itemsSetByMultiIndex(items, t, Value::ofUint(3), at);
    EXPECT_TRUE(itemsGetByOrdinal(items, t, Value::ofInt(1)).sameAs(Value::ofInt(-1)));
    EXPECT_TRUE(itemsGetByKey(items, t, Value::ofStr("k")).sameAs(Value::ofInt(2)));
    EXPECT_TRUE(itemsGetByMultiIndex(items, t, at).sameAs(Value::ofInt(3)));
    EXPECT_TRUE(itemsHasByKey(items, t, Value::ofStr("k")));
    // A string does not convert to the Int item type, so the fault comes from the coercion and not
    // from the toy's setter.
    EXPECT_EQ(faultOf([&] { itemsSetByKey(items, t, Value::ofStr("k"), Value::ofStr("s")); }),
        "Int.checkCoerceType: value string is not integral");
}

// One handler per shape serves every access, told apart by the sub-code of its row.
TEST_F(TypesTest, EachItemAccessorIsCalledWithItsOwnRowsSubCode) {
    Ref<Type> t = plainType("T");
    // The codes 1 to 7 are all different, so a row wired to the wrong access shows up as a wrong
    // number. In the two multi-index rows the 2 is the arity and the last number is the sub-code.
    declareItems(t.get(),
        {getByOrdinalRow(itemSubCode, 1), setByOrdinalRow(setItemSubCode, 2),
            getByKeyRow(itemSubCode, 3), setByKeyRow(setItemSubCode, 4),
            hasByKeyRow(hasItemSubCode, 5), getByIndicesRow(indexedSubCode, 2, 6),
            setByIndicesRow(setIndexedSubCode, 2, 7)});
    const ItemsMetadata* im = t->ownItems();
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->multiIndexArity, 2);
    const Value r, k = Value::ofInt(0);
    const Value at[] = {k, k};
    const struct {
        const char* access;
        // Runs one access and reports the sub-code its handler saw. Setters return nothing, so
        // theirs is read back from gLastItemSet.
        std::function<int32_t()> subCode;
        int32_t want;
    } cases[] = {
        {"@()", [&] { return itemsGetByOrdinal(im, r, k).asInt(); }, 1},
        {"!()",
            [&] {
                itemsSetByOrdinal(im, r, k, k);
                return gLastItemSet;
            },
            2},
        {"@{}", [&] { return itemsGetByKey(im, r, k).asInt(); }, 3},
        {"!{}",
            [&] {
                itemsSetByKey(im, r, k, k);
                return gLastItemSet;
            },
            4},
        {"?{}", [&] { return itemsHasByKey(im, r, k) ? 5 : 0; }, 5},
        {"@[]", [&] { return itemsGetByMultiIndex(im, r, at).asInt(); }, 6},
        {"![]",
            [&] {
                itemsSetByMultiIndex(im, r, k, at);
                return gLastItemSet;
            },
            7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.subCode(), c.want) << c.access;
}

// The short form of a two-index accessor is tried with two Int indexes only, and what it
// declines runs the full accessor with the item type's conversion; either way the operands
// leave the stack and a read leaves one item.
TEST_F(TypesTest, AShortTwoIndexFormRunsOnlyForIntIndexesItTakes) {
    TypeRegistrar& tr = *registrarOf(task->dc);
    Ref<Type> t = plainType("T");
    t->setRegistrar(&tr);
    // These rows state no arity of their own: each takes a full handler and a short one, which has
    // exactly a row and a column.
    declareItems(t.get(),
        {getByIndicesRow(fullCellAt, shortCellAt), setByIndicesRow(setFullCellAt, setShortCellAt)});
    tr.registerCurrentType(t);
    // Resolving turns the name "Int" into the item type that the full setter needs for its
    // conversion.
    tr.resolveRegistrations();
    const ItemsMetadata& im = *t->ownItems();
    // A null receiver is enough, as none of the four cell handlers looks at it.
    const Value recv;
    const struct {
        const char* label;
        Value value; // none for a read
        Value r, c;
        // Meant for reads; the write cases put 0 here and it is not looked at.
        int32_t wantRead;
        bool wantShortSet;
    } cases[] = {
        {"read taken", Value(), Value::ofInt(0), Value::ofInt(3), 103, false},
        {"read declined", Value(), Value::ofInt(1), Value::ofInt(3), 203, false},
        {"read with a Uint index", Value(), Value::ofUint(0), Value::ofInt(3), 203, false},
        {"write taken", Value::ofUint(7), Value::ofInt(0), Value::ofInt(3), 0, true},
        {"write declined", Value::ofUint(7), Value::ofInt(1), Value::ofInt(3), 0, false},
        {"write with a Uint index", Value::ofUint(7), Value::ofInt(0), Value::ofUint(3), 0, false},
    };
    for (const auto& c : cases) {
        // A null value marks a read, so a case that writes must carry a value that is not null.
        const bool isSet = !c.value.isNull();
        // Cleared for each case, or a value left by an earlier write would pass for one made now.
        gShortItemSet = gFullItemSet = Value();
        // The operands go on in the order value, row, column, so the column ends up on top.
        if (isSet) ds().push(c.value);
        ds().push(c.r);
        ds().push(c.c);
        // Row 0 with Int indexes takes the short form, so column 3 reads 103. Row 1 is declined
        // and reads 203 from the full accessor. A Uint index also gives 203 although its row is 0,
        // because the short form is not tried for it.
        itemsInvokeMultiIndex(*t, im, frame, recv, isSet);
        if (!isSet) {
            // One item left means that both indexes were taken off and the result was pushed once.
            // ASSERT stops the test here, so the pop below does not run on an empty stack.
            ASSERT_EQ(ds().len(), 1) << c.label;
            EXPECT_TRUE(ds().pop().sameAs(Value::ofInt(c.wantRead))) << c.label;
            continue;
        }
        EXPECT_TRUE(ds().empty()) << c.label;
        // The short form takes the value as it is; the full accessor gets it as the item
        // type converts it.
        EXPECT_TRUE(gShortItemSet.sameAs(c.wantShortSet ? Value::ofUint(7) : Value())) << c.label;
        // Exactly one of the two globals may be set in a write case; the other must still be null,
        // which shows that the write did not run twice.
        EXPECT_TRUE(gFullItemSet.sameAs(c.wantShortSet ? Value() : Value::ofInt(7))) << c.label;
    }
}

TEST_F(TypesTest, PropertyAndMethodRecordsCheckBeforeTheyRun) {
    const Value t = newToy();
    // Has no setter. The case that gives it a string still expects "read-only", so that check
    // comes before the coercion. With a frame but nothing on the stack, the empty stack is
    // reported first.
    PropertyMetadata* size = toys.toy->getPropertyMetadata("size");
    // Carries a restriction. Without a frame it is refused with "operation not allowed", while
    // "size" in the same call reports the missing frame, so the restriction is checked first.
    PropertyMetadata* secret = toys.toy->getPropertyMetadata("secret");
    MethodMetadata* wipe = toys.toy->getMethodMetadata("wipe");
    MethodMetadata* bump = toys.toy->getMethodMetadata("bump");
    // Default records have neither handlers nor a name, which is why their messages end in empty
    // quotes.
    const PropertyMetadata writeOnly;
    const MethodMetadata noCallRecord;
    const TypeObjPair pair {t, toys.toy};
    const struct {
        std::function<void()> act;
        const char* want;
    } cases[] = {
        {[&] { propertySetValue(size, t, Value::ofStr("s")); },
            "PropertyMetadata.SetValue: read-only \"size\""},
        {[&] { propertySetValue(nullptr, t, t); }, "PropertyMetadata.SetValue: nil metadata"},
        {[&] { propertyGetValue(nullptr, t); }, "PropertyMetadata.GetValue: nil metadata"},
        {[&] { propertyGetValue(&writeOnly, t); }, "PropertyMetadata.GetValue: no get for \"\""},
        {[&] { propertyInvokeGet(size, nullptr, pair); }, "pushFetchResult: nil RunFrame"},
        {[&] { propertyInvokeSet(size, nullptr, pair); }, "PropertyMetadata.invokeSet: nil frame"},
        {[&] { propertyInvokeSet(size, &frame, pair); }, "PropertyMetadata.invokeSet: empty DS"},
        {[&] { propertyInvokeGet(secret, nullptr, pair); }, "operation not allowed"},
        {[&] { methodInvokeCall(wipe, nullptr, pair); }, "operation not allowed"},
        {[&] { methodInvokeCall(nullptr, &frame, pair); },
            "MethodMetadata.invokeCall: nil metadata"},
        {[&] { methodInvokeCall(&noCallRecord, &frame, pair); },
            "MethodMetadata.invokeCall: nil call for \"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(faultOf(c.act), c.want);
    // An unrestricted native method called without a frame returns at once.
    methodInvokeCall(bump, nullptr, pair);
    // The count is unchanged, so bump's handler did not run; without a frame it would have had no
    // stack to take its step from.
    EXPECT_EQ(toyOf(t).count, 0);
}

} // namespace
} // namespace orvek::testing
