// Zero values and check-and-coerce of the built-in types, the host-type adapters and the
// host-type map behind NewTypeObjPair.
#include "collections/range.h"
#include "kernel/format.h"
#include "kernel/security.h"
#include "types/host_adapter.h"
#include "types/scalar_types.h"
#include "types/tests/types_test_support.h"
#include "types/word_types.h"

#include <cmath>

namespace orvek::testing {
namespace {

// Leaves `isTyped` at its default, so it pairs with a type only through the host-type map, once a
// test registers one.
class Gadget final : public Object {
public:
    std::string hostTypeName() const override { return "Gadget"; }
};

// Not final, because `Knob` derives from it to tell an exact class match from one that admits
// subclasses.
class Widget : public Object {
public:
    std::string hostTypeName() const override { return "Widget"; }
};

class Knob final : public Widget {
public:
    std::string hostTypeName() const override { return "Knob"; }
};

// Says it is typed but supplies no `orvekType`, which leads to the `object has no type` fault.
class Orphan final : public Object {
public:
    std::string hostTypeName() const override { return "Orphan"; }
    bool isTyped() const override { return true; }
};

// The callers use the result without a null test, so each name they pass has to be a registered
// type.
Type* builtin(const char* name) {
    return getTypeRegistrar().get(name);
}

// What a value becomes in a slot of the type: its default form with its "%T", or the fault.
std::string coerced(const char* typeName, const Value& v) {
    std::string out;
    // `out` is filled only when the coercion returns; an empty fault text is taken as success, so
    // either outcome ends up as one string that a table row can name.
    const std::string fault = faultOf([&] {
        Value c = builtin(typeName)->checkCoerceType(v);
        out = format("%v %T", c, c);
    });
    return fault.empty() ? out : fault;
}

TEST_F(TypesTest, ScalarSlotsCoerceOrRefuse) {
    const Value range = Value::ofObject(new Range(1, 2));
    // Int and Uint slots keep the 32 bits and reread them: Uint 4294967295 becomes Int -1, and Int
    // -1 becomes Uint 4294967295. Float slots round: 16777217 is 2^24 + 1, which a Float's 24-bit
    // significand cannot hold, so it reads back as 16777216. Bool slots take other kinds by truth,
    // where -0.0 is false and null faults. The object types differ on null: `Range` admits it,
    // `Type` and `DataTable` refuse it. A `MethodRef` slot passes an Int through unchanged.
    const struct {
        const char* type;
        Value in;
        const char* want;
    } cases[] = {
        {"Any", Value(), "<nil> <nil>"},
        {"Any", range, "<Range> Range"},
        {"Bool", Value::ofStr(""), "false bool"},
        {"Bool", Value::ofStr("x"), "true bool"},
        {"Bool", Value::ofFloat(-0.0f), "false bool"},
        {"Bool", Value(), "value is not Truthy: <nil>"},
        {"String", Value::ofStr("s"), "s string"},
        {"String", Value::ofInt(1), "String.checkCoerceType: value int is not String"},
        {"Int", Value::ofUint(4294967295u), "-1 int"},
        {"Int", Value::ofFloat(1.0f), "Int.checkCoerceType: value float32 is not integral"},
        {"Int", Value(), "Int.checkCoerceType: value <nil> is not integral"},
        {"Uint", Value::ofInt(-1), "4294967295 uint"},
        {"Uint", Value::ofBool(true), "Uint.checkCoerceType: value bool is not integral"},
        {"Float", Value::ofInt(16777217), "1.6777216e+07 float32"},
        {"Float", Value::ofUint(3), "3 float32"},
        {"Float", Value::ofStr("1"), "Float.checkCoerceType: value string is not numeric"},
        {"Null", Value(), "<nil> <nil>"},
        {"Null", Value::ofInt(0), "Null.checkCoerceType: expected nil, got int"},
        {"Range", Value(), "<nil> <nil>"},
        {"Range", range, "<Range> Range"},
        {"Range", newToy(), "Range.checkCoerceType: expected Range or nil, got Toy"},
        {"Type", Value::ofObject(builtin("Int")), "Type: Int Type"},
        {"Type", Value(), "Type.checkCoerceType: expected *Type, got <nil>"},
        {"ProtoType", Value::ofInt(1), "ProtoType.checkCoerceType: expected *Type, got int"},
        {"PropertyMetadata", Value::ofInt(1),
            "PropertyMetadata.checkCoerceType: expected PropertyMetadata or nil, got int"},
        {"MethodRef", Value::ofInt(1), "1 int"},
        {"CodeTable", Value::ofInt(0), "CodeTable.checkCoerceType: value int is not *CodeTable"},
        {"DataTable", Value(), "DataTable.checkCoerceType: value <nil> is not *DataTable"},
        {"Word", Value::ofInt(0), "Word.checkCoerceType: value int is not *Word"},
        {"Word", emptyWordRef(), "Word(nil) Word"},
        {"DynamicObject", Value::ofInt(2),
            "DynamicType.checkCoerceType: expected DynamicType or nil, got int"},
        {"KeyValue", Value::ofStr("k"),
            "KeyValue.checkCoerceType: expected KeyValue or nil, got string"},
        {"WordFlags", Value::ofInt(-1), "4294967295 uint"},
        {"WordFlags", Value::ofStr(""), "WordFlags.checkCoerceType: value string is not WordFlags"},
        {"SR", Value::ofInt(-1), "4294967295 uint"},
        {"SR", Value::ofUint(srBits(SR::FileWrite)), "8192 uint"},
        {"SR", Value::ofFloat(1.0f),
            "SR.checkCoerceType: value float32 is not SecurityRestrictions"},
        {"SR", Value(), "SR.checkCoerceType: value <nil> is not SecurityRestrictions"},
        {"TokenType", Value::ofUint(1), "TokenType.checkCoerceType: value uint is not TokenType"},
        {"Math", Value(), "Math.checkCoerceType: Math is a class-only type (got <nil>)"},
        {"LineCap", Value::ofStr("round"), "round string"},
        {"List", range, "List.checkCoerceType: expected List or nil, got Range"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(coerced(c.type, c.in), c.want) << c.type;
}

TEST_F(TypesTest, ZeroValuesOfTheBuiltInTypes) {
    const struct {
        const char* type;
        const char* want;
    } cases[] = {
        {"Any", "<nil> <nil>"},
        {"Bool", "false bool"},
        {"String", " string"},
        {"Int", "0 int"},
        {"Uint", "0 uint"},
        {"Float", "0 float32"},
        {"CodeTable", "0 int"},
        {"WordFlags", "0 uint"},
        {"SR", "0 uint"},
        {"LineCap", " string"},
        {"BlitType", "0 int"},
        {"Type", "<nil> <nil>"},
        {"DTSlotRef", "<nil> <nil>"},
        {"ProtoType", "ProtoType: no zero value"},
        {"PropertyRef", "PropertyRef: no zero value"},
        {"MethodRef", "MethodRef: no zero value"},
        {"ThrowProbe", "ThrowProbe: no instances"},
    };
    for (const auto& c : cases) {
        // A type with no zero value faults in `zero()`, and its fault text is compared in place of
        // the formatted value, so both kinds of row share one check.
        std::string out;
        const std::string fault = faultOf([&] {
            Value z = builtin(c.type)->zero();
            out = format("%v %T", z, z);
        });
        EXPECT_EQ(fault.empty() ? out : fault, c.want) << c.type;
    }
}

TEST_F(TypesTest, NumbersReadAsFloats) {
    // 4294967295 is 2^32 - 1 and needs 32 significant bits, while a Float has 24, so the nearest
    // Float is 2^32, or 4294967296.
    EXPECT_EQ(checkCoerceNumericToFloat(Value::ofUint(4294967295u)), 4294967296.0f);
    // NaN is unequal to itself, so `EXPECT_EQ` could not check this.
    EXPECT_TRUE(std::isnan(checkCoerceNumericToFloat(Value::ofFloat(NAN))));
    EXPECT_EQ(faultOf([] { checkCoerceNumericToFloat(Value::ofBool(true)); }),
        "Float.checkCoerceNumericToFloat: value bool is not numeric");
}

TEST_F(TypesTest, AdaptersAdmitTheirKindOnly) {
    // Both checks are built for `Widget` and meet a `Knob`, which derives from it. The pointer
    // check takes the exact class only and refuses it; the contract check admits the subclass, and
    // null too.
    const CheckCoerceFn exact = makePointerTypeCheckCoerce<Widget>("Widgets");
    const CheckCoerceFn contract = makeHostTypeCheckCoerce("Widgets", contractKind<Widget>("W"));
    const Value knob = Value::ofObject(new Knob());
    const Value widget = Value::ofObject(new Widget());
    EXPECT_TRUE(exact(widget).sameAs(widget));
    EXPECT_EQ(faultOf([&] { exact(knob); }),
        "Widgets.checkCoerceType: expected Widgets or nil, got Knob");
    EXPECT_TRUE(contract(knob).sameAs(knob));
    EXPECT_TRUE(contract(Value()).isNull());
    EXPECT_EQ(makeHostTypeZero(referenceKind<Widget>("W")), &zeroNull);
    // The unary plus turns the captureless lambda into a plain function pointer, so the next line
    // can compare it with the one the adapter hands back.
    const ZeroFn knobZero = +[] { return Value::ofObject(new Knob()); };
    EXPECT_EQ(makeHostTypeZero(valueKind<Knob>("Knob", knobZero)), knobZero);
}

TEST_F(TypesTest, TheHostTypeMapPairsUntypedValues) {
    Ref<Type> gadgetType
        = makeRef<Type>("Gadget", &zeroNull, makePointerTypeCheckCoerce<Gadget>("Gadget"));
    // A second type over the same host class, there to collide with the first registration.
    Ref<Type> other
        = makeRef<Type>("Other", &zeroNull, makePointerTypeCheckCoerce<Gadget>("Other"));
    const HostKind kind = referenceKind<Gadget>("Gadget");
    const Value gadget = Value::ofObject(new Gadget());
    // This has to run before the registration below, after which the same value pairs with
    // `gadgetType`.
    EXPECT_EQ(faultOf([&] { newTypeObjPair(gadget); }), "NewTypeObjPair: object is not typed");
    // Calls with one half null are expected to return quietly; `Gadget` is still free for the
    // registration that follows them.
    registerHostNativeType(nullptr, gadgetType.get());
    registerHostNativeType(&kind, nullptr);
    registerHostType(kind, gadgetType.get());
    // One host class maps to one type. The fault names the type that holds the place, and the
    // pairing checked next is still the first one.
    EXPECT_EQ(faultOf([&] { registerHostType(kind, other.get()); }),
        "registerHostNativeType: Gadget already registered as \"Gadget\"");
    EXPECT_EQ(newTypeObjPair(gadget).typ, gadgetType.get());
    EXPECT_EQ(faultOf([] { newTypeObjPair(Value::ofObject(new Orphan())); }),
        "NewTypeObjPair: object has no type");
}

TEST_F(TypesTest, ValuesPairWithTheirTypes) {
    const struct {
        Value v;
        Type* want;
    } cases[] = {
        {Value(), builtin("Null")},
        {Value::ofBool(true), builtin("Bool")},
        {Value::ofInt(1), builtin("Int")},
        {Value::ofUint(1), builtin("Uint")},
        {Value::ofFloat(1), builtin("Float")},
        {Value::ofStr("s"), builtin("String")},
        {Value::ofObject(new Range(1, 2)), builtin("Range")},
        {newToy(), toys.toy},
        {Value::ofObject(toys.toy), toys.toy->orvekType()},
    };
    // Types are compared by address, so a different type under the same name would not pass. The
    // last row pairs a type object with the type its own `orvekType` returns.
    for (const auto& c : cases)
        EXPECT_EQ(newTypeObjPair(c.v).typ, c.want) << format("%T", c.v);
}

} // namespace
} // namespace orvek::testing
