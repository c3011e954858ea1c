// ModuleFile reads its record's text fields as texts only and its list fields as generic lists
// only; anything else, a missing record included, reads as the empty text or null.
#include "collections/list_makers.h"
#include "kernel/tests/test_support.h"
#include "session/module_file.h"
#include "types/member_metadata.h"
#include "types/type.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

// Reads one object's fields two ways, through its getters and through its type's property
// metadata, and checks that both agree on a record with good and bad fields. The property reads go
// through this helper, which looks the property up by name, expects it to have no setter, and
// reads it with the object as receiver. An unknown name fails the expectation and gives a default
// Value instead of dereferencing null.
Value property(const Ref<ModuleFile>& m, const char* name) {
    PropertyMetadata* p = m->orvekType()->getPropertyMetadata(name);
    EXPECT_NE(p, nullptr) << name;
    EXPECT_FALSE(p && p->hasSet()) << name << " is read-only";
    return p ? propertyGetValue(p, Value::ofObject(m.get())) : Value();
}

TEST(ModuleFileType, FieldsOfTheRightTypeOnly) {
    testing::requireRuntime();
    auto data = newDynamicObject();
    data->set("name", Value::ofInt(7));
    data->set("description", Value::ofStr("what it does"));
    data->set("version", Value::ofStr("1.2"));
    Ref<AnyList> requires_ = newAnyListWithCapacity(0);
    data->set("requires", Value::ofObject(requires_.get()));
    // A list of strings is not the generic list the field wants, so this reads back as null.
    data->set("files", Value::ofObject(newStringList().get()));
    auto m = makeRef<ModuleFile>(data);

    EXPECT_EQ(m->getName(), "");
    EXPECT_EQ(m->getDescription(), "what it does");
    EXPECT_EQ(m->getOrvek(), "");
    EXPECT_EQ(m->getVersion(), "1.2");
    // Compared by pointer: the getter gives the very list held in the record, not a copy.
    EXPECT_EQ(m->getRequires().asObject(), requires_.get());
    EXPECT_TRUE(m->getFiles().isNull());

    EXPECT_EQ(property(m, "name").asStr(), "");
    EXPECT_EQ(property(m, "description").asStr(), "what it does");
    EXPECT_EQ(property(m, "version").asStr(), "1.2");
    EXPECT_EQ(property(m, "requires").asObject(), requires_.get());
    EXPECT_TRUE(property(m, "files").isNull());
    EXPECT_EQ(m->orvekType()->name(), "ModuleFile");
}

TEST(ModuleFileType, NoRecordReadsEmpty) {
    testing::requireRuntime();
    auto m = makeRef<ModuleFile>();
    EXPECT_EQ(property(m, "orvek").asStr(), "");
    EXPECT_TRUE(property(m, "requires").isNull());
    PropertyMetadata* p = m->orvekType()->getPropertyMetadata("name");
    ASSERT_NE(p, nullptr);
    // An empty receiver reads as the empty text too.
    EXPECT_EQ(propertyGetValue(p, Value()).asStr(), "");
}

} // namespace
} // namespace orvek
