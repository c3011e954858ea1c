// Members of the kernel's and the front end's records that language code cannot reach on
// its own: a parser's comment, and dynamic records past the size where they index names.
#include "frontend/parser.h"
#include "types/dynamic_object.h"
#include "types/host_adapter.h"
#include "types/tests/types_test_support.h"
#include "types/type_invoke.h"

namespace orvek::testing {
namespace {

TEST_F(TypesTest, AParserGivesItsLastCommentOnce) {
    Ref<Parser> p = Parser::overString("// note\n1");
    Value v;
    TokenType type = TokenType::EndOfInput;
    do {
        ASSERT_EQ(p->next(v, type), nullptr);
    } while (type != TokenType::EndOfInput && !hasAny(type, TokenType::Int));
    const TypeObjPair pair = newTypeObjPair(Value::of(p));
    typeInvokeNamed(pair.typ, &frame, nullptr, pair, InvokeKind::GetProperty, "lastComment");
    for (int i = 0; i < 2; i++)
        typeInvokeNamed(
            pair.typ, &frame, nullptr, pair, InvokeKind::CallMethod, "getClearLastComment");
    ASSERT_EQ(ds().len(), 3);
    EXPECT_EQ(ds().get(0).asStr(), ds().get(1).asStr());
    EXPECT_FALSE(ds().get(0).asStr().empty());
    EXPECT_EQ(ds().get(2).asStr(), "");
}

// Past 64 fields the record keeps a name index beside the list; order and look-ups stay.
TEST_F(TypesTest, ADynamicRecordKeepsOrderAndFindsEveryFieldPastItsIndexSize) {
    Value rec = newEmptyDynamicObject();
    const TypeObjPair pair = newTypeObjPair(rec);
    ItemsMetadata* im = requireItemsMetadata(pair.typ);
    for (int32_t i = 0; i < 100; i++)
        itemsSetByKey(im, rec, Value::ofStr("f" + std::to_string(99 - i)), Value::ofInt(i));
    propertySetValue(pair.typ->getPropertyMetadata("f50"), rec, Value::ofStr("moved"));
    for (int32_t i = 0; i < 100; i++) {
        const Value name = Value::ofStr("f" + std::to_string(99 - i));
        const Value byKey = itemsGetByKey(im, rec, name);
        const Value byPosition = itemsGetByOrdinal(im, rec, Value::ofInt(i));
        EXPECT_TRUE(byKey.sameAs(byPosition)) << i;
    }
    EXPECT_EQ(itemsGetByOrdinal(im, rec, Value::ofInt(49)).asStr(), "moved");
    EXPECT_EQ(faultOf([&] { (void)itemsGetByOrdinal(im, rec, Value::ofInt(100)); }),
        "SFM.ItemAt: index 100 out of range for len 100");
    EXPECT_EQ(faultOf([&] { (void)itemsGetByKey(im, rec, Value::ofStr("f100")); }),
        "SFM.IndexOf: key \"f100\" not found");
}

// A method name is never a field property, though the field stays reachable by key.
TEST_F(TypesTest, MethodNamesOfADynamicRecordAreNoProperties) {
    Value rec = newEmptyDynamicObject();
    const TypeObjPair pair = newTypeObjPair(rec);
    itemsSetByKey(
        requireItemsMetadata(pair.typ), rec, Value::ofStr("_tryGetIter"), Value::ofInt(1));
    ds().push(Value::ofStr("x"));
    EXPECT_EQ(faultOf([&] {
        typeInvokeNamed(pair.typ, &frame, nullptr, pair, InvokeKind::GetProperty, "_tryGetIter");
    }),
        "DynamicObject: unknown property \"_tryGetIter\"");
    EXPECT_EQ(faultOf([&] {
        typeInvokeNamed(pair.typ, &frame, nullptr, pair, InvokeKind::SetProperty, "_tryGetIter");
    }),
        "DynamicObject: cannot store method \"_tryGetIter\"");
    EXPECT_EQ(
        itemsGetByKey(requireItemsMetadata(pair.typ), rec, Value::ofStr("_tryGetIter")).asInt(), 1);
}

} // namespace
} // namespace orvek::testing
