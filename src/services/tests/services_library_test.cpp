// The services record against the catalog: every row it fills is its own, none twice, so the
// topics' tables join without a start-up fault.
#include "services/services_library.h"

#include "kernel/builtin_catalog.h"

#include <gtest/gtest.h>

#include <set>

namespace orvek::services {
namespace {

TEST(ServicesLibrary, RecordPassesTheLinkChecks) {
    const LinkedLibrary* libs[] = {&servicesLibrary()};
    Error err = checkLinkedLibraries(libs);
    EXPECT_FALSE(err) << (err ? err->text() : "");
}

TEST(ServicesLibrary, EveryRowIsAServicesRowAndInstalled) {
    installLinkedLibraries();
    std::set<BuiltinType> seen;
    for (const TypeCreatorRow& row : servicesLibrary().types) {
        EXPECT_EQ(builtinTypeRow(row.type).library, Library::Services)
            << builtinTypeRow(row.type).name;
        EXPECT_TRUE(seen.insert(row.type).second) << builtinTypeRow(row.type).name;
        EXPECT_EQ(builtinCreator(row.type), row.create) << builtinTypeRow(row.type).name;
    }
}

} // namespace
} // namespace orvek::services
