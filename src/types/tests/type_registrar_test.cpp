// Type registrars: the built-in catalog order, numbering, resolution by kind, roll-back with
// the poisoning of language-written methods, and type words.
#include "kernel/dictionary.h"
#include "kernel/security.h"
#include "types/builtin_types.h"
#include "types/host_adapter.h"
#include "types/member_table.h"
#include "types/orvek_method.h"
#include "types/tests/types_test_support.h"
#include "types/value_ref.h"

#include <sstream>

namespace orvek::testing {
namespace {

// The place of a name in this string is the type index expected of it: Benchmark is 0,
// BenchResults is 1. A name added or moved in the middle therefore shifts the expected index of
// every name after it. The pieces are joined as adjacent literals, so each piece but the last must
// end in a space, or two names would merge into one.
constexpr std::string_view kCatalogOrder
    = "Benchmark BenchResults CodeTable DataTable ContextMark Cipher Hex Base64 Hash Kdf Key Mac "
      "SecureRandom Interval DateTime DbProvider DbIter WordFlags Word Dictionary "
      "DictionaryContext "
      "LineCap LineJoin LineStyle FillStyle Stroke Fill Color Font Minipaint Painter PathBuilder "
      "Point Point3 Rect Size TextAlign Env Moniker Event EventAgain EventEscFn EventLoop "
      "Stopwatch "
      "EventSysExec EventTicker EventTimer File Dir FileInfo Path HttpAddress HttpDialer HttpInReq "
      "HttpListener HttpOutRes HttpReq HttpRes HttpRoute HttpServeJob Image BlitType BlitParams "
      "BlitSrc Palette1 Palette4 Palette8 Pixmap Range RangeBy ProtoMat Mat2u8 Mat2u16 Mat2u32 "
      "Mat2u "
      "Mat2i8 Mat2i16 Mat2i32 Mat2i Mat2f32 Mat2f Mat Mat2c Mat2i1 Mat2i4 ProtoList List "
      "StringList "
      "AtomicList AtomicStringList Int8List Int16List Int32List IntList ByteList Uint16List "
      "Uint32List UintList Float32List FloatList StringKeyValueList LogLevel LogProvider Logger "
      "KeyValue Map StringMap ProtoMap Math ModuleFile StaticObject DynamicObject "
      "AtomicDynamicObject ProtoTypedObject TypedObject Parser TokenType Pip Pipe Rand Regex SR "
      "Session ProtoSet Set StringSet StreamReadWrite TextWrite ByteWrite TextRead ByteRead "
      "TextReader TextWriter ByteReader ByteWriter LineBufferTextWriter StringBuilder Sys Table "
      "ThrowProbe Type PropertyMetadata ItemsMetadata MethodMetadata PropertyRef MethodRef "
      "DTSlotRef "
      "AtomicInt Average Counter MovingAverage Any Bool String Int Uint Float Null ProtoType "
      "PiSupport PwmMode PwmRaw PwmLinear PwmServo Peripheral PwmPeriph UartPeriph UartReader "
      "I2cPeriph SpiPeriph I2sPeriph GpioPin GpioCtrl";

// A type that names `want` as the type of its property "p", built for the registrar.
Ref<Type> typeNaming(TypeRegistrar& tr, const std::string& name, const std::string& want) {
    // The type comes back not yet filed, so a caller must still pass it to registerCurrentType.
    // The registrar is set before the members are registered, because the property leaves a
    // resolution record that waits there until "want" can be looked up.
    Ref<Type> t = plainType(name);
    t->setRegistrar(&tr);
    const MemberRow rows[] = {propertyRow("p", want, nullptr)};
    registerMembers(*t, rows);
    return t;
}

TEST_F(TypesTest, BuiltInTypesHoldTheirCatalogPositions) {
    std::istringstream names {std::string(kCatalogOrder)};
    std::string name;
    int32_t idx = 0;
    for (; names >> name; idx++) {
        // A missing type ends the test here, since the next checks read through the pointer.
        Type* t = getTypeRegistrar().getByTypeIdx(idx);
        ASSERT_NE(t, nullptr) << idx;
        EXPECT_EQ(t->name(), name) << idx;
        EXPECT_EQ(t->typeIdx(), idx);
    }
    // The loop leaves idx one past the last name, so GpioCtrl at 172 gives 173.
    EXPECT_EQ(idx, 173);
    EXPECT_EQ(getTypeRegistrar().get("ProtoType")->typeIdx(), 158);
    EXPECT_EQ(getTypeRegistrar().get("Pipe")->restrict(), srBits(SR::Threads));
    EXPECT_EQ(getTypeRegistrar().get("HttpListener")->restrict(), srBits(SR::HttpListen));
}

// Numbering is local to a registrar. The new one has the built-in registrar as its parent, yet its
// first type gets 0, and len counts only its own types.
TEST_F(TypesTest, EachRegistrarNumbersItsOwnTypesFromZero) {
    TypeRegistrar tr(&getTypeRegistrar());
    EXPECT_EQ(tr.getByTypeIdx(-1), nullptr);
    EXPECT_EQ(tr.getByTypeIdx(0), nullptr);
    tr.registerCurrentType(plainType("First"));
    EXPECT_EQ(tr.getLocal("First")->typeIdx(), 0);
    // With one type filed, len is 1, which is one past the last valid index. Lookup by type index
    // answers null outside the range, while the catalog's getByOrdinal faults for the same kind of
    // input.
    EXPECT_EQ(tr.getByTypeIdx(tr.len()), nullptr);
    EXPECT_EQ(tr.catalog().getByOrdinal(0), tr.getLocal("First"));
    for (const int32_t outside : {-1, 1, INT32_MIN}) {
        EXPECT_EQ(faultOf([&] { tr.catalog().getByOrdinal(outside); }),
            format("OrdinalMap.GetByOrdinal: out of range %d", outside));
    }
    // The toy type lives in the task's registrar, a separate one, so it holds position 0 as well.
    EXPECT_EQ(toys.toy->typeIdx(), 0);
    EXPECT_EQ(faultOf([&] { tr.registerCurrentType(plainType("First")); }),
        "OrdinalMap: item already exists for name: First");
    EXPECT_EQ(faultOf([&] { tr.registerCurrentType(nullptr); }),
        "TypeRegistrar.RegisterCurrentType: nil type");
    EXPECT_EQ(faultOf([&] { tr.catalog().add(nullptr); }), "TypeCatalog: nil type");
    // None of the three refused additions took up a position.
    EXPECT_EQ(tr.len(), 1);
}

TEST_F(TypesTest, ResolutionFaultsNameTheKindAndKeepTheQueue) {
    TypeRegistrar tr(&getTypeRegistrar());
    Ref<Type> t = typeNaming(tr, "Holder", "Later");
    tr.registerCurrentType(t);
    EXPECT_EQ(faultOf([&] { tr.resolveRegistrations(); }),
        "TypeRegistrar: property on type \"Holder\" needs unknown type \"Later\"");
    // The failed record stays queued, so the same resolve can succeed once "Later" has been filed.
    EXPECT_EQ(tr.pendingRegistrations(), 1);
    tr.registerCurrentType(plainType("Later"));
    tr.resolveRegistrations();
    EXPECT_EQ(t->getPropertyMetadata("p")->type, tr.getLocal("Later"));
    // Resolving again with nothing pending does no harm.
    tr.resolveRegistrations();
    EXPECT_EQ(tr.pendingRegistrations(), 0);

    Ref<Type> items = plainType("Bag");
    items->setRegistrar(&tr);
    registerItems(*items, "Missing", {});
    // Now both an items record and a class record name "Missing". The fault below speaks of the
    // items, which were registered first.
    addClassResolution(items.get(), "Missing");
    tr.registerCurrentType(items);
    EXPECT_EQ(faultOf([&] { tr.resolveRegistrations(); }),
        "TypeRegistrar: items on type \"Bag\" needs unknown type \"Missing\"");
}

// A refused type's records leave with it; a type dropped after a failed member registration
// keeps its queued records valid until they resolve.
TEST_F(TypesTest, FailedRegistrationsLeaveNoDanglingRecords) {
    TypeRegistrar tr(&getTypeRegistrar());
    tr.registerCurrentType(plainType("Dup"));
    {
        // "Nowhere" is never registered, so a record left behind by the refused type would make
        // the final resolve fault. "Broken" asks for "Int" instead, which the parent registrar
        // supplies, so its surviving record can resolve.
        Ref<Type> dup = typeNaming(tr, "Dup", "Nowhere");
        EXPECT_EQ(faultOf([&] { tr.registerCurrentType(dup); }),
            "OrdinalMap: item already exists for name: Dup");
        Ref<Type> broken = typeNaming(tr, "Broken", "Int");
        // The method takes the name "p", which typeNaming has already given to a property.
        const MemberRow method[] = {methodRow("p", nullptr)};
        EXPECT_EQ(faultOf([&] { registerMembers(*broken, method); }),
            "Broken: method \"p\" collides with property");
    }
    // The block above has released its references to both types, so any record still queued must
    // keep its own type alive. Filing "After" brings in the record left by "Broken".
    tr.registerCurrentType(plainType("After"));
    EXPECT_EQ(tr.len(), 2);
    // The refused "Dup" leaves no gap: the first one holds 0 and "After" gets 1.
    EXPECT_EQ(tr.getLocal("After")->typeIdx(), 1);
    tr.resolveRegistrations();
    EXPECT_EQ(tr.pendingRegistrations(), 0);
}

// A parent named by a record goes through setParent, so names cannot close a cycle.
TEST_F(TypesTest, ParentsNamedForResolutionCannotFormACycle) {
    TypeRegistrar tr(&getTypeRegistrar());
    Ref<Type> a = plainType("A"), b = plainType("B");
    a->setRegistrar(&tr);
    b->setRegistrar(&tr);
    addClassResolution(a.get(), "B");
    tr.registerCurrentType(a);
    addClassResolution(b.get(), "A");
    tr.registerCurrentType(b);
    // The records run in order: A first gets B as its parent, then B asks for A, whose parent
    // chain already leads back to B, so setParent refuses.
    EXPECT_EQ(faultOf([&] { tr.resolveRegistrations(); }), "B.SetParent: cycle via A");
    // The link made before the fault stays in place; only the one that would close the cycle is
    // missing.
    EXPECT_EQ(a->parentField(), b.get());
    EXPECT_EQ(b->parentField(), nullptr);
}

// A record added after its type was filed joins the next registration and still resolves.
TEST_F(TypesTest, ALateRecordResolvesWithTheNextRegistration) {
    TypeRegistrar tr(&getTypeRegistrar());
    Ref<Type> list = plainType("MyList");
    list->setRegistrar(&tr);
    tr.registerCurrentType(list);
    addClassResolution(list.get(), "MyProto");
    // The late record isn't counted as pending until another type is filed, which raises the count
    // to 1 below.
    EXPECT_EQ(tr.pendingRegistrations(), 0);
    tr.registerCurrentType(plainType("MyProto"));
    EXPECT_EQ(tr.pendingRegistrations(), 1);
    tr.resolveRegistrations();
    EXPECT_EQ(list->getParent(), tr.getLocal("MyProto"));
}

TEST_F(TypesTest, ResolutionKindsHaveTheirWords) {
    // No kind has the value 7, so that case checks the fallback text, which carries the raw
    // number.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "class"}, {1, "property"}, {2, "items"}, {3, "method"}, {7, "TypeResolutionKind(7)"}};
    for (const auto& [kind, word] : cases) {
        EXPECT_EQ(typeResolutionKindString(static_cast<TypeResolutionKind>(kind)), word);
    }
}

TEST_F(TypesTest, ResolutionRecordsNeedANamedTypeAndAName) {
    TypeResolutionRecordList list;
    Ref<Type> t = plainType("T");
    EXPECT_EQ(faultOf([&] {
        list.add({TypeResolutionKind::Property, nullptr, "Int", nullptr});
    }),
        "TypeResolutionRecordList: nil containing type");
    EXPECT_EQ(faultOf([&] {
        list.add({TypeResolutionKind::Property, t, "", nullptr});
    }),
        "TypeResolutionRecordList: empty dependent type name");
    // Both records were refused before anything was stored.
    EXPECT_EQ(list.len(), 0);
}

TEST_F(TypesTest, RollbackRemovesLaterTypesAndReusesTheirPositions) {
    TypeRegistrar tr(&getTypeRegistrar());
    tr.registerCurrentType(typeNaming(tr, "Keep", "Nowhere"));
    tr.registerCurrentType(typeNaming(tr, "Drop", "Nowhere"));
    // This local "Int" hides the parent's type of the same name until the roll-back removes it.
    tr.registerCurrentType(typeNaming(tr, "Int", "Nowhere"));
    EXPECT_EQ(tr.pendingRegistrations(), 3);
    // Rolling back to the current length is allowed and removes nothing; 4 is the first start
    // beyond it.
    tr.rollbackTo(tr.len());
    EXPECT_EQ(tr.len(), 3);
    EXPECT_EQ(
        faultOf([&] { tr.rollbackTo(4); }), "TypeCatalog.RollbackTo: start 4 out of range, len 3");
    EXPECT_EQ(faultOf([&] { tr.rollbackTo(-1); }),
        "TypeCatalog.RollbackTo: start -1 out of range, len 3");

    Type* dropped = tr.getLocal("Drop");
    tr.rollbackTo(1);
    EXPECT_EQ(tr.len(), 1);
    // Each of the three types brought one record, and only the one from "Keep" survives.
    EXPECT_EQ(tr.pendingRegistrations(), 1);
    EXPECT_EQ(tr.get("Drop"), nullptr);
    EXPECT_EQ(tr.get("Int"), getTypeRegistrar().get("Int"));
    // The raw pointer is still readable, so a roll-back must take a type out of the catalog
    // without destroying it.
    EXPECT_EQ(dropped->name(), "Drop");
    tr.registerCurrentType(plainType("Next"));
    // "Drop" had position 1, which is free again for the next type.
    EXPECT_EQ(tr.getLocal("Next")->typeIdx(), 1);
    tr.rollbackTo(0);
    EXPECT_EQ(tr.len(), 0);
    EXPECT_EQ(tr.pendingRegistrations(), 0);
}

// Records of a removed type keep working, except its language-written methods, whose calls
// fault once the bodies they ran may be gone.
TEST_F(TypesTest, RollbackPoisonsLanguageWrittenMethodsOnly) {
    // This is the task's own registrar, so rolling it back to 0 removes the toy types but leaves
    // the built-in ones alone.
    TypeRegistrar& tr = *registrarOf(task->dc);
    registerOrvekMethodMeta(toys.toy, "twice", 2, 40, "", false);
    registerOrvekMethodMeta(toys.toy, "make", 2, 44, "", true);
    const Value t = newToy();
    // The references are made before the roll-back and must outlive it, as code holding them
    // would.
    Ref<MethodRef> twice = newMethodRef(t, "twice");
    Ref<MethodRef> bump = newMethodRef(t, "bump");
    auto count = makeRef<PropertyRef>(
        TypeObjPair {t, toys.toy}, Ref<PropertyMetadata>(toys.toy->getPropertyMetadata("count")));
    const TypeObjPair classPair = newTypeObjPair(Value::ofObject(toys.toy));

    tr.rollbackTo(0);
    EXPECT_EQ(tr.get("Toy"), nullptr);
    EXPECT_TRUE(twice->method->forgotten);
    EXPECT_EQ(faultOf([&] { twice->invoke(&frame); }), "MethodRef: type Toy#twice forgotten");
    // The same fault with a null frame shows that the forgotten check comes before any use of the
    // frame.
    EXPECT_EQ(faultOf([&] { twice->invoke(nullptr); }), "MethodRef: type Toy#twice forgotten");
    MethodMetadata* make = toys.toy->getClassMethodMetadata("make");
    // A class method is written with "##" in the fault, an instance method with a single "#".
    EXPECT_EQ(faultOf([&] { methodInvokeCall(make, &frame, classPair); }),
        "MethodRef: type Toy##make forgotten");
    EXPECT_FALSE(bump->method->forgotten);
    // The method that isn't language-written still runs: the pushed 2 brings count to 2, then the
    // property reference fetches it, multiplies by 10 and stores 20.
    ds().push(Value::ofInt(2));
    bump->invoke(&frame);
    count->store(Value::ofInt(count->fetch().asInt() * 10));
    EXPECT_EQ(toyOf(t).count, 20);
}

TEST_F(TypesTest, TypeWordsCarryTheModuleAndPosition) {
    DictionaryContext* dc = task->dc;
    addTypeDictionaryWord(dc, toys.toy);
    Word* w = dc->findWordByName("Toy");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->flags(), WordFlag::Axiom | WordFlag::Type);
    EXPECT_EQ(w->opCode, 142);
    // The sub code packs the module id together with the type index, so a word depends on both
    // staying fixed.
    EXPECT_EQ(w->subCode, static_cast<int32_t>(encodeVirt(dc->moduleId, toys.toy->typeIdx())));
    // A second word for the same type is refused by the dictionary rather than replacing the
    // first.
    EXPECT_EQ(faultOf([&] { addTypeDictionaryWord(dc, toys.toy); }),
        "Dictionary item already exists for name: Toy");
    EXPECT_EQ(faultOf([&] { addTypeDictionaryWord(nullptr, toys.toy); }),
        "addTypeDictionaryWord: nil dictionary context or dictionary");
    EXPECT_EQ(faultOf([] { registerTypeWords(nullptr); }),
        "registerTypeWords: nil dictionary context or TypeRegistrar");
}

} // namespace
} // namespace orvek::testing
