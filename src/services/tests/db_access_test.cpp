// Opening by driver name: the drivers this program was built with, a program built with none
// (every name refused, as it is for "mysql" in every build), and a provider that is made only
// when its ping passes.
#include "kernel/tests/test_support.h"
#include "services/db_provider.h"

namespace orvek::services {
namespace {

std::vector<std::string_view> namesOf(std::span<const DbDriver* const> drivers) {
    std::vector<std::string_view> out;
    for (const DbDriver* d : drivers)
        out.push_back(d->name);
    return out;
}

TEST(DbAccess, TheBuiltDriversAreTheBuildOptions) {
    std::vector<std::string_view> want;
#if ORVEK_DB_POSTGRES
    want.push_back("postgres");
#endif
#if ORVEK_DB_SQLITE
    want.push_back("sqlite");
#endif
    EXPECT_EQ(namesOf(builtDbDrivers()), want);
}

TEST(DbAccess, WithoutADriverEveryNameAnswersTheUnknownDriverText) {
    for (std::string_view name : {"postgres", "mysql", "sqlite", "", "SQLITE"}) {
        Outcome<Ref<DbProvider>> p = newDbProvider({}, name, "file:x.db", {});
        ASSERT_FALSE(p.ok()) << name;
        EXPECT_EQ(p.error()->text(), format("sql: unknown driver %q", name));
    }
    // The built drivers answer only their own names.
    Outcome<Ref<DbProvider>> mysql = newDbProvider(builtDbDrivers(), "mysql", "", {});
    ASSERT_FALSE(mysql.ok());
    EXPECT_EQ(mysql.error()->text(), "sql: unknown driver \"mysql\"");
}

// A driver whose handle fails its ping, counting the handles closed.
int gClosed = 0;
class FailingPing final : public DbDatabase {
public:
    ~FailingPing() override { gClosed++; }
    Error ping(std::stop_token) override { return makeError("no server"); }
    Error exec(std::string_view, std::span<const DbArg>, std::stop_token) override {
        return nullptr;
    }
    Outcome<std::unique_ptr<DbRows>> query(
        std::string_view, std::span<const DbArg>, std::stop_token) override {
        return makeError("none");
    }
};
Outcome<std::unique_ptr<DbDatabase>> openFailingPing(std::string_view) {
    std::unique_ptr<DbDatabase> db = std::make_unique<FailingPing>();
    return db;
}
constexpr DbDriver kFailingPing {"failing", openFailingPing};

TEST(DbAccess, AHandleWhosePingFailsIsClosed) {
    const DbDriver* drivers[] = {&kFailingPing};
    gClosed = 0;
    Outcome<Ref<DbProvider>> p = newDbProvider(drivers, "failing", "", {});
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error()->text(), "no server");
    EXPECT_EQ(gClosed, 1);
}

TEST(DbAccess, OnlyTheMysqlNameHasCoercers) {
    orvek::testing::requireRuntime();
#if ORVEK_DB_SQLITE
    Outcome<Ref<DbProvider>> p = newDbProvider(builtDbDrivers(), "sqlite", ":memory:", {});
    ASSERT_TRUE(p.ok()) << p.error()->text();
    EXPECT_EQ(p.value()->coercers(), nullptr);
#endif
    EXPECT_NE(mysqlCellCoercers(), nullptr);
}

} // namespace
} // namespace orvek::services
