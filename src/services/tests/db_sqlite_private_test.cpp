// Tasks on a SQLite database private to its one connection (in memory, temporary, or a memory
// database of a shared cache), beside a file: a task's transaction holds the connection, and the
// statements of another task wait for its end, or fault, but never run inside it to be taken
// back by its rollback. A memory database of a shared cache opened by a second handle is a
// connection of its own there, which meets the first on the cache's table locks. On the
// connection that tasks share, a stop ends only the statement of the task it stops.
#include "services/db_sqlite.h"
#include "services/tests/counting_vfs.h"
#include "services/tests/test_tasks.h"
#include "text/tests/temp_dir_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace orvek::services {
namespace {

class DbSqlitePrivate : public orvek::testing::TempDirTest {
protected:
    void SetUp() override {
        CountingVfs::install();
        TempDirTest::SetUp();
    }

    static std::unique_ptr<DbDatabase> open(const std::string& dsn) {
        Outcome<std::unique_ptr<DbDatabase>> o = sqliteDriver().open(dsn);
        EXPECT_TRUE(o.ok()) << o.error()->text();
        return o ? std::move(o).value() : nullptr;
    }

    // The statement run as the task (none: outside every task), "ok" or the error's text.
    static std::string execAs(
        DbDatabase& db, Task* task, std::string_view sql, std::stop_token st = {}) {
        std::optional<ThreadTaskScope> as;
        if (task) as.emplace(*task);
        const Error e = db.exec(sql, {}, st);
        return e ? e->text() : "ok";
    }

    // A cursor of the task on t, its first row read.
    static std::unique_ptr<DbRows> cursorAs(DbDatabase& db, Task& task) {
        ThreadTaskScope as(task);
        Outcome<std::unique_ptr<DbRows>> q = db.query("select n from t", {}, {});
        EXPECT_TRUE(q.ok()) << q.error()->text();
        if (!q) return nullptr;
        EXPECT_TRUE(q.value()->next({}).value());
        return std::move(q).value();
    }

    // The numbers in t, in order, separated by "|".
    static std::string values(DbDatabase& db) {
        Outcome<std::unique_ptr<DbRows>> q = db.query("select n from t order by n", {}, {});
        if (!q) return q.error()->text();
        std::string out;
        for (;;) {
            Outcome<bool> more = q.value()->next({});
            if (!more) return out + "!" + more.error()->text();
            if (!more.value()) return out;
            out += (out.empty() ? "" : "|") + std::to_string(q.value()->cell(0).i);
        }
    }

    // Runs the statement as the task on a thread of its own, and returns once it has finished,
    // waits, or runs past its first 'now': its answer is read by join.
    class Runner {
    public:
        Runner(DbDatabase& db, Task& task, std::string sql, std::stop_token st = {})
            : slept_(CountingVfs::sleeps()) {
            const int read = CountingVfs::clockReads();
            thread_ = std::thread([this, &db, &task, sql = std::move(sql), st] {
                got_ = execAs(db, &task, sql, st);
                done_ = true;
            });
            while (CountingVfs::sleeps() == slept_ && CountingVfs::clockReads() == read && !done_)
                std::this_thread::yield();
        }
        ~Runner() {
            if (thread_.joinable()) thread_.join();
        }
        Runner(const Runner&) = delete;
        Runner& operator=(const Runner&) = delete;

        // Slept before it finished: it waited for a lock or a hold.
        bool waited() const { return !done_ || CountingVfs::sleeps() != slept_; }
        std::string join() {
            thread_.join();
            return got_;
        }

    private:
        const int slept_;
        std::atomic<bool> done_ = false;
        std::string got_ = "not run";
        std::thread thread_;
    };
};

// Each form of database, with one handle shared by two tasks or the shared cache's memory
// database from a second handle, by each way the task holding a transaction that wrote lets it
// go. The other task's insert, made while the transaction is open, waits and is then kept
// beside what the transaction kept; from a second handle it faults at once on the cache's table
// lock, and the holder's end lets the lock go at once.
TEST_F(DbSqlitePrivate, AnotherTasksWriteWaitsForATransactionOrFaultsAndIsNeverTakenBackThreaded) {
    struct Form {
        const char* name;
        std::string dsn;
        bool secondHandle;
    };
    const Form forms[] = {
        {"in memory", ":memory:", false},
        {"temporary", "", false},
        {"a shared cache's memory database", "file:private-one?mode=memory&cache=shared", false},
        {"a file", dir + "/t.db", false},
        {"a shared cache's memory database, from a second handle",
            "file:private-two?mode=memory&cache=shared", true},
    };
    struct Holder {
        Ref<Task> task = newTask("holder");
        std::unique_ptr<DbRows> cursor;
    };
    struct End {
        const char* name;
        std::function<void(DbDatabase&, Holder&)> end;
        // The rows after the other task's insert waited, or after it faulted.
        const char* waited;
        const char* faulted;
    };
    const End ends[] = {
        {"rollback", [](DbDatabase& db, Holder& h) { execAs(db, h.task.get(), "rollback"); }, "99",
            ""},
        {"commit", [](DbDatabase& db, Holder& h) { execAs(db, h.task.get(), "commit"); }, "1|99",
            "1"},
        {"its run ends", [](DbDatabase&, Holder& h) { kTaskEnds[0].end(h.task); }, "99", ""},
        {"it is freed", [](DbDatabase&, Holder& h) { kTaskEnds[1].end(h.task); }, "99", ""},
        {"its run ends while a cursor of it lives on, then closes",
            [](DbDatabase& db, Holder& h) {
                h.cursor = cursorAs(db, *h.task);
                h.task->end();
                h.cursor.reset();
            },
            "99", ""},
    };
    for (const Form& f : forms) {
        for (const End& e : ends) {
            SCOPED_TRACE(std::string(f.name) + ", " + e.name);
            std::unique_ptr<DbDatabase> db = open(f.dsn);
            std::unique_ptr<DbDatabase> second = f.secondHandle ? open(f.dsn) : nullptr;
            ASSERT_TRUE(db && (second || !f.secondHandle));
            DbDatabase& writer = second ? *second : *db;
            ASSERT_EQ(execAs(*db, nullptr, "drop table if exists t; create table t(n)"), "ok");
            Holder h;
            const Ref<Task> other = newTask("other");
            ASSERT_EQ(execAs(*db, h.task.get(), "begin"), "ok");
            ASSERT_EQ(execAs(*db, h.task.get(), "insert into t values (1)"), "ok");
            Runner insert(writer, *other, "insert into t values (99)");
            EXPECT_EQ(insert.waited(), !f.secondHandle);
            e.end(*db, h);
            if (f.secondHandle) {
                EXPECT_EQ(insert.join(), "database table is locked");
                EXPECT_EQ(values(writer), e.faulted);
                EXPECT_EQ(execAs(writer, other.get(), "insert into t values (99)"), "ok");
            } else {
                EXPECT_EQ(insert.join(), "ok");
                EXPECT_EQ(values(*db), e.waited);
            }
        }
    }
}

// What holds a private database's connection against another task, and what does not: a
// transaction however it began, and the cursor left open of one that has ended, hold it; an open
// cursor outside a transaction holds off only another task's transaction; a task never waits
// for itself. A wait ends with the transaction, the cursor, a stop, or the busy time.
TEST_F(DbSqlitePrivate, WhatHoldsTheConnectionAgainstAnotherTaskThreaded) {
    enum class Release { None, CloseCursor, Text, Stop };
    struct Case {
        const char* name;
        // Run by a first; then a opens a cursor on t, one row read, when cursor is set, and
        // runs afterCursor.
        const char* holds;
        bool cursor;
        const char* afterCursor;
        // Run by b, or by a itself when byHolder is set, on a thread of its own.
        bool byHolder;
        const char* sql;
        bool waits;
        // How a lets go once the statement waits, and the text it runs for that.
        Release release;
        const char* releaseSql;
        std::string want;
        // The rows of t once everything has ended, from 1 and 2.
        const char* rows;
    };
    const std::string cancelled = "DbProvider: statement cancelled";
    const Case cases[] = {
        {"another task's open cursor lets a write through", "", true, "", false,
            "insert into t values (99)", false, Release::None, "", "ok", "1|2|99"},
        {"another task's open cursor holds off a transaction until it closes", "", true, "", false,
            "begin; insert into t values (99); commit", true, Release::CloseCursor, "", "ok",
            "1|2|99"},
        {"a task's own statements inside its transaction, beside its cursor", "begin", true, "",
            true, "insert into t values (3); commit", false, Release::None, "", "ok", "1|2|3"},
        {"a transaction begun by a text of statements", "begin; insert into t values (3)", false,
            "", false, "insert into t values (99)", true, Release::Text, "rollback", "ok",
            "1|2|99"},
        {"a savepoint outside a transaction, until its release", "savepoint s", false, "", false,
            "insert into t values (99)", true, Release::Text, "insert into t values (3); release s",
            "ok", "1|2|3|99"},
        {"the cursor left open of a committed transaction", "begin; insert into t values (3)", true,
            "commit", false, "insert into t values (99)", true, Release::CloseCursor, "", "ok",
            "1|2|3|99"},
        {"a wait that is stopped", "begin; insert into t values (3)", false, "", false,
            "insert into t values (99)", true, Release::Stop, "", cancelled, "1|2"},
        {"a transaction held past the busy time", "begin", false, "", false,
            "insert into t values (99)", true, Release::None, "", "database is locked", "1|2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<DbDatabase> db = open(":memory:");
        ASSERT_TRUE(db);
        ASSERT_EQ(execAs(*db, nullptr, "create table t(n); insert into t values (1), (2)"), "ok");
        const Ref<Task> a = newTask("a");
        const Ref<Task> b = newTask("b");
        ASSERT_EQ(execAs(*db, a.get(), c.holds), "ok");
        std::unique_ptr<DbRows> cursor = c.cursor ? cursorAs(*db, *a) : nullptr;
        ASSERT_EQ(execAs(*db, a.get(), c.afterCursor), "ok");
        std::stop_source stop;
        Runner runner(*db, c.byHolder ? *a : *b, c.sql, stop.get_token());
        EXPECT_EQ(runner.waited(), c.waits);
        switch (c.release) {
        case Release::None:
            break;
        case Release::CloseCursor:
            cursor.reset();
            break;
        case Release::Text:
            EXPECT_EQ(execAs(*db, a.get(), c.releaseSql), "ok");
            break;
        case Release::Stop:
            stop.request_stop();
            break;
        }
        EXPECT_EQ(runner.join(), c.want);
        cursor.reset();
        execAs(*db, a.get(), "rollback");
        EXPECT_EQ(values(*db), c.rows);
    }
}

// Outside a transaction a database in memory is one connection for every task: what one task
// made the other reads.
TEST_F(DbSqlitePrivate, ADatabaseInMemoryIsOneConnectionForEveryTask) {
    std::unique_ptr<DbDatabase> db = open(":memory:");
    ASSERT_TRUE(db);
    const Ref<Task> a = newTask("a");
    const Ref<Task> b = newTask("b");
    ASSERT_EQ(execAs(*db, a.get(), "create table t(n); insert into t values (7)"), "ok");
    ThreadTaskScope as(*b);
    EXPECT_EQ(values(*db), "7");
}

// The connection that the tasks share outside their transactions.
using DbSqliteSharedConnection = DbSqlitePrivate;

// A stop ends only the statement of the task it stops: another task's cursor open on the same
// connection reads on, and a statement of that task started meanwhile runs. The stop comes while
// the statement runs, past its first 'now'.
TEST_F(DbSqliteSharedConnection, AStopEndsOnlyTheStatementOfTheTaskItStopsThreaded) {
    const std::string forms[] = {":memory:", dir + "/t.db"};
    for (const std::string& dsn : forms) {
        SCOPED_TRACE(dsn);
        std::unique_ptr<DbDatabase> db = open(dsn);
        ASSERT_TRUE(db);
        ASSERT_EQ(execAs(*db, nullptr, "create table t(n); insert into t values (1), (2)"), "ok");
        const Ref<Task> a = newTask("a");
        const Ref<Task> b = newTask("b");
        std::unique_ptr<DbRows> cursor = cursorAs(*db, *b);
        std::stop_source stop;
        Runner count(*db, *a,
            "with recursive n(i) as (select julianday('now') union all select i + 1 from n "
            "where i < 2000000000) select count(*) from n",
            stop.get_token());
        stop.request_stop();
        EXPECT_EQ(count.join(), "DbProvider: statement cancelled");
        EXPECT_EQ(execAs(*db, b.get(), "select 7"), "ok");
        Outcome<bool> more = cursor->next({});
        EXPECT_EQ(
            more ? std::to_string(more.value() ? cursor->cell(0).i : 0) : more.error()->text(),
            "2");
    }
}
} // namespace
} // namespace orvek::services
