// Host operations of the records that language code cannot reach on its own: entries handed
// out by position are copies, records shared by threads stay sound, and a type definition
// needs a context to live in.
#include "types/dynamic_object.h"
#include "types/tests/types_test_support.h"
#include "types/typed_object.h"

#include <thread>

namespace orvek::testing {
namespace {

// An entry taken by position is a copy: writing the record afterwards does not change it,
// and the write by position changes the record under its lock.
TEST_F(TypesTest, AnEntryTakenByPositionIsACopy) {
    Ref<AtomicDynamicObject> rec = newAtomicDynamicObject();
    rec->set("a", Value::ofInt(1));
    DynamicObject::Item item = rec->itemAt(0);
    rec->set("a", Value::ofInt(2));
    EXPECT_EQ(item.value.asInt(), 1);
    rec->setAt(0, Value::ofInt(3));
    EXPECT_EQ(rec->get("a").asInt(), 3);
    EXPECT_EQ(
        faultOf([&] { rec->setAt(1, Value()); }), "SFM.ItemAt: index 1 out of range for len 1");
}

// Two threads write, read and walk one record, past the size where it indexes its names.
using DynamicRecordThreaded = TypesTest;
TEST_F(DynamicRecordThreaded, TwoThreadsShareOneRecord) {
    Ref<AtomicDynamicObject> rec = newAtomicDynamicObject();
    auto writer = [&](int32_t salt) {
        for (int32_t i = 0; i < 3000; i++) {
            const std::string name = "f" + std::to_string((i * 7 + salt) % 200);
            rec->set(name, Value::ofStr(name));
            Value out;
            if (rec->tryGet(name, out)) {
                EXPECT_EQ(out.asStr(), name);
            }
            (void)rec->items();
        }
    };
    std::thread a(writer, 1);
    std::thread b(writer, 2);
    a.join();
    b.join();
    EXPECT_EQ(rec->len(), 200);
    for (const DynamicObject::Item& item : rec->items())
        EXPECT_EQ(item.value.asStr(), item.name);
}

TEST_F(TypesTest, ATypeDefinitionNeedsAContextWithRegistrarAndDictionary) {
    Ref<DynamicObject> def = newTypeDef();
    def->set("name", Value::ofStr("Lost"));
    EXPECT_EQ(faultOf([&] { createTypeFromDef(nullptr, *def); }),
        "CreateTypeFromDef: nil dictionary context, TypeRegistrar, or dictionary");
}

} // namespace
} // namespace orvek::testing
