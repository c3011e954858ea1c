// The SQLite driver under the access layer: numbered parameters on either spelling, the
// argument checks, statements one or many, byte arrays at their edges, cursors that outlive
// their handle, a statement that a stop cancels, and tasks whose transactions are their own and
// whose statements meet on the locks of the others.
#include "services/db_sqlite.h"
#include "services/tests/counting_vfs.h"
#include "services/tests/test_tasks.h"
#include "text/tests/temp_dir_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orvek::services {
namespace {

DbArg intArg(int64_t i) {
    DbArg a;
    a.kind = DbArg::Kind::Int;
    a.i = i;
    return a;
}
DbArg textArg(std::string s, DbArg::Kind k = DbArg::Kind::Text) {
    DbArg a;
    a.kind = k;
    a.data = std::move(s);
    return a;
}

std::string cellText(const DbCell& c) {
    switch (c.kind) {
    case DbCell::Kind::Null:
        return "NULL";
    case DbCell::Kind::Int64:
        return std::to_string(c.i);
    case DbCell::Kind::Float64:
        return "f" + std::to_string(c.f);
    case DbCell::Kind::Text:
        return "'" + std::string(c.data) + "'";
    case DbCell::Kind::Bytes:
        return "b" + std::to_string(c.data.size()) + ":" + std::string(c.data);
    default:
        return "?";
    }
}

class DbSqlite : public orvek::testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        Outcome<std::unique_ptr<DbDatabase>> o = sqliteDriver().open(dir + "/t.db");
        ASSERT_TRUE(o.ok()) << o.error()->text();
        db = std::move(o).value();
        ASSERT_EQ(db->ping({}), nullptr);
    }

    std::string run(std::string_view sql, std::vector<DbArg> args = {}) {
        Error e = db->exec(sql, args, {});
        return e ? e->text() : "ok";
    }

    // Every row, cells separated by spaces and rows by "|", or the error's text.
    std::string rows(std::string_view sql, std::vector<DbArg> args = {}) {
        Outcome<std::unique_ptr<DbRows>> q = db->query(sql, args, {});
        if (!q) return q.error()->text();
        DbRows& r = *q.value();
        const size_t n = r.columnNames().value().size();
        std::string out;
        for (;;) {
            Outcome<bool> more = r.next({});
            if (!more) return out + "!" + more.error()->text();
            if (!more.value()) return out;
            if (!out.empty()) out += "|";
            for (size_t i = 0; i < n; i++)
                out += (i ? " " : "") + cellText(r.cell(static_cast<int32_t>(i)));
        }
    }

    std::unique_ptr<DbDatabase> db;
};

TEST_F(DbSqlite, NumberedParametersTakeTheirArgumentWhereverTheyStand) {
    ASSERT_EQ(run("create table t(id integer, name text)"), "ok");
    EXPECT_EQ(run("insert into t(name, id) values($2, $1)", {intArg(1), textArg("one")}), "ok");
    EXPECT_EQ(run("insert into t values(?1, ?2)", {intArg(2), textArg("two")}), "ok");
    EXPECT_EQ(run("insert into t values(?, ?)", {intArg(3), textArg("three")}), "ok");
    EXPECT_EQ(rows("select $1, $1 || name from t where id = $2", {textArg("x"), intArg(1)}),
        "'x' 'xone'");
    EXPECT_EQ(rows("select id, name from t order by id"), "1 'one'|2 'two'|3 'three'");
}

TEST_F(DbSqlite, TheArgumentsMustBeExactlyThoseTheStatementNumbers) {
    ASSERT_EQ(run("create table t(a, b)"), "ok");
    struct Case {
        const char* sql;
        std::vector<DbArg> args;
        std::string want;
    };
    const Case cases[] = {
        {"insert into t values($1, $2)", {intArg(1)}, "sql: expected 2 arguments, got 1"},
        {"insert into t values($1, $2)", {intArg(1), intArg(2), intArg(3)},
            "sql: expected 2 arguments, got 3"},
        {"insert into t values($1, $3)", {intArg(1), intArg(2)},
            "sql: expected 3 arguments, got 2"},
        {"insert into t values($1, $1)", {}, "sql: expected 1 arguments, got 0"},
        {"insert into t values(:a, 1)", {intArg(1)},
            "sql: parameter :a: only numbered parameters ($1, $2, ...) are taken"},
        {"insert into t values($x, 1)", {intArg(1)},
            "sql: parameter $x: only numbered parameters ($1, $2, ...) are taken"},
        {"insert into t values($1, 2)", {textArg("List", DbArg::Kind::Unsupported)},
            "sql: argument $1: unsupported type List"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.sql, c.args), c.want) << c.sql;
        EXPECT_EQ(rows(c.sql, c.args), c.want) << c.sql;
    }
    EXPECT_EQ(rows("select count(*) from t"), "0") << "nothing was run";
}

TEST_F(DbSqlite, ManyStatementsRunOnlyWithoutArguments) {
    EXPECT_EQ(run("create table t(a); insert into t values(1); -- done"), "ok");
    EXPECT_EQ(run("insert into t values(2); insert into t values(3)"), "ok");
    EXPECT_EQ(run("insert into t values(4); nonsense; insert into t values(5)"),
        "near \"nonsense\": syntax error");
    EXPECT_EQ(run("insert into t values($1); insert into t values(6)", {intArg(9)}),
        "sql: a query or a statement with arguments must be one statement");
    EXPECT_EQ(rows("select a from t; select 1"),
        "sql: a query or a statement with arguments must be one statement");
    EXPECT_EQ(rows("select a from t order by a; -- trailing comment"), "1|2|3|4");
    EXPECT_EQ(rows("  -- nothing"), "sql: no statement");
}

TEST_F(DbSqlite, BytesAndTextKeepEveryByte) {
    ASSERT_EQ(run("create table t(b blob, s text)"), "ok");
    EXPECT_EQ(run("insert into t values($1, $2)",
                  {textArg("", DbArg::Kind::Bytes), textArg(std::string("a\0b", 3))}),
        "ok");
    EXPECT_EQ(rows("select b is null, length(b), length(cast(s as blob)) from t"), "0 0 3")
        << "an empty byte array is no NULL";
    EXPECT_EQ(rows("select b, s from t"), "b0: '" + std::string("a\0b", 3) + "'");
}

TEST_F(DbSqlite, ACursorKeepsItsConnectionAfterTheHandleIsGone) {
    ASSERT_EQ(run("create table t(a); insert into t values(1); insert into t values(2)"), "ok");
    Outcome<std::unique_ptr<DbRows>> q = db->query("select a from t order by a", {}, {});
    ASSERT_TRUE(q.ok());
    db.reset();
    DbRows& r = *q.value();
    EXPECT_EQ(r.columnTypeNames().value(), std::vector<std::string> {""});
    ASSERT_TRUE(r.next({}).value());
    ASSERT_TRUE(r.next({}).value());
    EXPECT_EQ(r.cell(0).i, 2);
    EXPECT_FALSE(r.next({}).value());
    EXPECT_EQ(r.columnNames().error()->text(), "sql: rows are closed");
    EXPECT_FALSE(r.next({}).value()) << "done stays done";
}

TEST_F(DbSqlite, TypeNamesAreTheDeclaredTypesInUpperCase) {
    ASSERT_EQ(run("create table t(a bigint, b VarChar(10), c)"), "ok");
    Outcome<std::unique_ptr<DbRows>> q = db->query("select a, b, c, 1 from t", {}, {});
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(q.value()->columnTypeNames().value(),
        (std::vector<std::string> {"BIGINT", "VARCHAR(10)", "", ""}));
}

TEST_F(DbSqlite, OpeningFailsWithTheDriversTextAndNeverTheDataSource) {
    struct Case {
        std::string dsn;
        bool opens;
        std::string want;
    };
    file("junk.db", std::string(200, 'j'));
    const Case cases[] = {
        {dir + "/no/such/dir/x.db", false, "unable to open database file"},
        {"file:" + dir + "/x.db?mode=ro", false, "unable to open database file"},
        {dir + "/junk.db", true, "file is not a database"},
        {std::string("x\0y", 3), false, "sql: data source holds a NUL byte"},
    };
    for (const Case& c : cases) {
        Outcome<std::unique_ptr<DbDatabase>> o = sqliteDriver().open(c.dsn);
        ASSERT_EQ(o.ok(), c.opens) << c.dsn;
        const std::string text = o ? o.value()->ping({})->text() : o.error()->text();
        EXPECT_EQ(text, c.want);
        EXPECT_EQ(text.find(dir), std::string::npos);
    }
}

// A statement that would count for a long time.
constexpr std::string_view kLongCount
    = "with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000000000) "
      "select count(*) from n";

TEST_F(DbSqlite, AStopBeforeTheStatementCancelsItAtOnce) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(
        db->exec(kLongCount, {}, stop.get_token())->text(), "DbProvider: statement cancelled");
    EXPECT_EQ(rows("select 7"), "7") << "the connection still serves";
}

TEST_F(DbSqlite, AStopFromAnotherThreadCancelsTheRunningStatementThreaded) {
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    Outcome<std::unique_ptr<DbRows>> q = db->query(kLongCount, {}, {});
    ASSERT_TRUE(q.ok());
    Outcome<bool> more = q.value()->next(stop.get_token());
    stopper.join();
    ASSERT_FALSE(more.ok());
    EXPECT_TRUE(isDbCancelled(more.error()));
    EXPECT_EQ(q.value()->columnNames().error()->text(), "sql: rows are closed");
    EXPECT_EQ(rows("select 8"), "8");
}

// Tasks on one provider, stood for by task records made current on a thread.
class DbSqliteTasks : public DbSqlite {
protected:
    void SetUp() override {
        CountingVfs::install();
        DbSqlite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(run("create table t(n)"), "ok");
    }
    std::string runAs(Task& task, std::string_view sql) {
        ThreadTaskScope as(task);
        return run(sql);
    }
    std::string rowsAs(Task& task, std::string_view sql) {
        ThreadTaskScope as(task);
        return rows(sql);
    }

    Ref<Task> a = newTask("a");
    Ref<Task> b = newTask("b");
};

// Another task's statements neither run inside a task's transaction nor see its rows, and its
// rollback takes back only its own.
TEST_F(DbSqliteTasks, ATransactionServesOnlyTheTaskThatBeganIt) {
    ASSERT_EQ(runAs(*a, "begin"), "ok");
    EXPECT_EQ(runAs(*b, "insert into t values (99)"), "ok");
    ASSERT_EQ(runAs(*a, "insert into t values (1)"), "ok");
    EXPECT_EQ(rowsAs(*a, "select n from t order by n"), "1|99");
    EXPECT_EQ(rowsAs(*b, "select n from t"), "99");
    // A task's own statements share its connection, inside the rows of its query too.
    {
        ThreadTaskScope as(*a);
        Outcome<std::unique_ptr<DbRows>> q = db->query("select n from t", {}, {});
        ASSERT_TRUE(q.ok()) << q.error()->text();
        ASSERT_TRUE(q.value()->next({}).value());
        EXPECT_EQ(run("insert into t values (2)"), "ok");
    }
    ASSERT_EQ(runAs(*a, "rollback"), "ok");
    EXPECT_EQ(rows("select n from t"), "99");
}

// A write of another task waits on SQLite's lock until the transaction ends, then goes on.
TEST_F(DbSqliteTasks, AnotherTasksWriteWaitsForTheTransactionThreaded) {
    ASSERT_EQ(runAs(*a, "begin"), "ok");
    ASSERT_EQ(runAs(*a, "insert into t values (1)"), "ok");
    const int slept = CountingVfs::sleeps();
    std::atomic<bool> done = false;
    std::string wrote = "not run";
    std::thread writer([&] {
        wrote = runAs(*b, "insert into t values (99)");
        done = true;
    });
    while (CountingVfs::sleeps() == slept && !done)
        std::this_thread::yield();
    EXPECT_FALSE(done) << "the write waits for the transaction";
    ASSERT_EQ(runAs(*a, "commit"), "ok");
    writer.join();
    EXPECT_EQ(wrote, "ok");
    EXPECT_EQ(rows("select n from t order by n"), "1|99");
}

// A statement that meets what another task holds, or what its own cursor holds. Outside a
// transaction the tasks share one connection, so that a read lock held by an open cursor never
// keeps out a write; a task's transaction commits though its own cursor is open; and a
// statement waiting for the lock of another task's transaction, even to read the schema as it
// is compiled, ends as soon as it is stopped.
TEST_F(DbSqliteTasks, AStatementMeetsTheLockOfAnotherConnectionThreaded) {
    enum class Run { ExecAsB, ExecAsA, QueryAsBOnAnotherHandle };
    struct Case {
        const char* name;
        // Run by a first; then a keeps a cursor open on t, one row read, when cursor is set.
        const char* holds;
        bool cursor;
        Run how;
        const char* sql;
        // Stopped once it waits for the lock.
        bool stop;
        std::string want;
    };
    const std::string cancelled = "DbProvider: statement cancelled";
    const Case cases[] = {
        {"another task's open cursor", "", true, Run::ExecAsB, "insert into t values (99)", false,
            "ok"},
        {"its own open cursor, under a transaction of its own", "", true, Run::ExecAsA,
            "begin; insert into t values (3); commit", false, "ok"},
        {"another task's transaction that wrote", "begin; insert into t values (3)", false,
            Run::ExecAsB, "insert into t values (99)", true, cancelled},
        {"another task's exclusive transaction, a query compiled on another handle",
            "begin exclusive", false, Run::QueryAsBOnAnotherHandle, "select n from t", true,
            cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run("delete from t; insert into t values (1); insert into t values (2)"), "ok");
        Outcome<std::unique_ptr<DbDatabase>> other = sqliteDriver().open(dir + "/t.db");
        ASSERT_TRUE(other.ok()) << other.error()->text();
        ASSERT_EQ(runAs(*a, c.holds), "ok");
        Outcome<std::unique_ptr<DbRows>> cursor = makeError("no cursor");
        if (c.cursor) {
            ThreadTaskScope as(*a);
            cursor = db->query("select n from t", {}, {});
            ASSERT_TRUE(cursor.ok()) << cursor.error()->text();
            ASSERT_TRUE(cursor.value()->next({}).value());
        }
        std::stop_source stop;
        const int slept = CountingVfs::sleeps();
        std::atomic<bool> done = false;
        std::string got = "not run";
        std::chrono::steady_clock::duration took {};
        std::thread runner([&] {
            ThreadTaskScope as(c.how == Run::ExecAsA ? *a : *b);
            const auto start = std::chrono::steady_clock::now();
            if (c.how == Run::QueryAsBOnAnotherHandle) {
                Outcome<std::unique_ptr<DbRows>> q
                    = other.value()->query(c.sql, {}, stop.get_token());
                got = q ? "ok" : q.error()->text();
            } else {
                const Error e = db->exec(c.sql, {}, stop.get_token());
                got = e ? e->text() : "ok";
            }
            took = std::chrono::steady_clock::now() - start;
            done = true;
        });
        if (c.stop) {
            while (CountingVfs::sleeps() == slept && !done)
                std::this_thread::yield();
            stop.request_stop();
        }
        runner.join();
        EXPECT_EQ(got, c.want);
        // The busy time is five seconds.
        EXPECT_LT(took, std::chrono::seconds(3));
        cursor = makeError("no cursor");
        runAs(*a, "rollback");
    }
}

// A task that ends inside its transaction takes it with it at once, whether its run ends (a
// pip) or its record is freed: the other task's write goes on, and the rows are its alone.
TEST_F(DbSqliteTasks, ATaskThatEndsInsideItsTransactionRollsItBack) {
    for (const TaskEnd& c : kTaskEnds) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run("delete from t"), "ok");
        Ref<Task> holder = newTask("holder");
        ASSERT_EQ(runAs(*holder, "begin"), "ok");
        ASSERT_EQ(runAs(*holder, "insert into t values (1)"), "ok");
        c.end(holder);
        EXPECT_EQ(runAs(*b, "insert into t values (99)"), "ok");
        EXPECT_EQ(rows("select n from t"), "99");
    }
}

} // namespace
} // namespace orvek::services
