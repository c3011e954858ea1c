// The DbProvider language type: the driver names, opening, and the four ways to run a
// statement. Every operand is popped and checked before anything is opened or run.
#include "services/db_provider.h"

#include "collections/list.h"
#include "kernel/arg_checks.h"
#include "kernel/run_provider.h"
#include "kernel/security.h"
#include "kernel/task.h"
#include "services/data_types.h"
#include "services/db_iter.h"
#include "services/moniker.h"
#include "session/pipe.h"
#include "text/text_stream.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek::services {

namespace {

// The driver names, by the sub-code of their class property.
constexpr std::string_view kDriverNames[] = {"postgres", "mysql", "sqlite"};

// Sub-code bits of the statement members.
constexpr int32_t kWithArgs = 1;
constexpr int32_t kQuery = 2;

constexpr std::string_view kStatementWho[] = {
    "DbProvider.exec", "DbProvider.execWithArgs", "DbProvider.query", "DbProvider.queryWithArgs"};

Value dbDriverName(const Value&, int32_t which) {
    return Value::ofStr(kDriverNames[which]);
}

// The bits a task must be free of to open a database: SQLite reads and writes files.
uint32_t openBits(std::string_view driver) {
    if (driver == "sqlite") return srBits(SR::Db) | srBits(SR::FileRead) | srBits(SR::FileWrite);
    return srBits(SR::Db);
}

// ( driver dsn -- provider true ) or ( driver dsn -- text false )
void dbProviderNew(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    const std::string dsn = dsnFromStackCell(ds.pop());
    const std::string driver = popStringArg(ds, "DbProvider.new");
    checkMemberRestrictOf(&f, openBits(driver));
    Outcome<Ref<DbProvider>> p = newDbProvider(builtDbDrivers(), driver, dsn, runStopToken());
    pushStreamOpenResult(f, p ? Value::of(p.value()) : Value(), p.error());
}

DbProvider& providerOf(const Value& v) {
    DbProvider* p = v.as<DbProvider>();
    if (!p) raisef("DbProvider: receiver is %T, want DbProvider", v);
    return *p;
}

// exec ( sql -- ), execWithArgs ( sql args -- ), query ( sql -- iter ) and queryWithArgs
// ( sql args -- iter ), by the sub-code's bits.
void dbProviderRun(RunFrame& f, const TypeObjPair& p, int32_t mode) {
    ValueStack& ds = f.rp->dataStack;
    const std::string_view who = kStatementWho[mode];
    std::vector<DbArg> args;
    if (mode & kWithArgs) args = listAsSQLArgs(*popObjectArg<AnyList>(ds, who, "List"));
    const std::string sql = popStringArg(ds, who);
    DbProvider& provider = providerOf(p.obj);
    if (!(mode & kQuery)) {
        raiseIf(provider.db().exec(sql, args, runStopToken()));
        return;
    }
    Outcome<std::unique_ptr<DbRows>> rows = provider.db().query(sql, args, runStopToken());
    raiseIf(rows.error());
    ds.push(Value::of(newDbIter(std::move(rows).value(), provider.coercers())));
}

constexpr MemberRow kDbProviderMembers[] = {
    classPropertyRow("postgres", "String", dbDriverName, nullptr, 0),
    classPropertyRow("mysql", "String", dbDriverName, nullptr, 1),
    classPropertyRow("sqlite", "String", dbDriverName, nullptr, 2),
    classMethodRow("new", dbProviderNew),
    methodRow("exec", dbProviderRun, 0),
    methodRow("execWithArgs", dbProviderRun, kWithArgs),
    methodRow("query", dbProviderRun, kQuery),
    methodRow("queryWithArgs", dbProviderRun, kQuery | kWithArgs),
};

} // namespace

Type* DbProvider::orvekType() const {
    return builtinType(BuiltinType::DbProvider);
}

Outcome<Ref<DbProvider>> newDbProvider(std::span<const DbDriver* const> drivers,
    std::string_view driver, std::string_view dsn, const std::stop_token& st) {
    // 4. Open.
    Outcome<std::unique_ptr<DbDatabase>> db = openDatabase(drivers, driver, dsn);
    if (!db) return db.error();
    // 5. Ping; the handle closes as it goes out of scope when the ping fails.
    if (Error e = db.value()->ping(st)) return e;
    // 6. The provider, with the second-stage conversions of its driver name.
    const DbCellCoercers* coercers = driver == "mysql" ? mysqlCellCoercers() : nullptr;
    return makeRef<DbProvider>(std::move(db).value(), coercers);
}

Ref<Type> createDbProviderType(std::string_view name) {
    return withMembers(pointerRecordType<DbProvider>(name), kDbProviderMembers);
}

void installDataTopic() {
    buildMysqlCellCoercers();
}

} // namespace orvek::services
