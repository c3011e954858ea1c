// The services record against the catalog: every row it fills is its own, none twice, so the
// topics' tables join without a start-up fault.
#include "kernel/builtin_catalog.h"
#include "kernel/linked_library.h"

#include <gtest/gtest.h>

#include <set>

namespace orvek::services {
namespace {

// The record as linked into this program, or null.
const LinkedLibrary* servicesLibrary() {
    for (const LinkedLibrary* lib : linkedLibraries())
        if (lib->owner == Library::Services) return lib;
    return nullptr;
}

TEST(ServicesLibrary, RecordPassesTheLinkChecks) {
    ASSERT_NE(servicesLibrary(), nullptr);
    const LinkedLibrary* libs[] = {servicesLibrary()};
    Error err = checkLinkedLibraries(libs);
    EXPECT_FALSE(err) << (err ? err->text() : "");
}

TEST(ServicesLibrary, EveryRowIsAServicesRowAndInstalled) {
    installLinkedLibraries();
    ASSERT_NE(servicesLibrary(), nullptr);
    std::set<BuiltinType> seen;
    for (const TypeCreatorRow& row : servicesLibrary()->types) {
        EXPECT_EQ(builtinTypeRow(row.type).library, Library::Services)
            << builtinTypeRow(row.type).name;
        EXPECT_TRUE(seen.insert(row.type).second) << builtinTypeRow(row.type).name;
        EXPECT_EQ(builtinCreator(row.type), row.create) << builtinTypeRow(row.type).name;
    }
}

} // namespace
} // namespace orvek::services
