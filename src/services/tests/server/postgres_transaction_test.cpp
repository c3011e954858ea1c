// Transactions and sessions on the PostgreSQL driver's pool: a transaction, or a session with
// settings or temporary objects, whose connection the server ended is never carried on outside
// it, and a connection inside a transaction serves only the task that began it. Tasks are stood
// for by task records made current on the test's thread.
#include "postgres_server.h"
#include "services/postgres_pool.h"

#include <functional>

namespace orvek::services {
namespace {

class PostgresTransaction : public PostgresTasks { };

// Rows that fill the server's buffers, then a last row that does not come for a minute.
const std::string kSlowRows = "select n, case when n < 3 then repeat('x', 100000) else "
                              "pg_sleep(60)::text end from generate_series(1, 3) n";

// Runs the fixture's script on the server: "restart" stops it (which ends every session) and
// starts it again on the same port.
bool serverScript(const std::string& command) {
    const char* script = std::getenv("ORVEK_PG_FIXTURE");
    const char* state = std::getenv("ORVEK_PG_STATE");
    if (!script || !state) return false;
    return std::system((std::string(script) + " " + command + " " + state).c_str()) == 0;
}

// The session of a transaction ends between two of its statements, also while a query of the
// transaction is still open: the next statement faults with the server's reason and the loss,
// is not run on a fresh connection, and the rows written before the break are gone with the
// transaction. The task's statements after the fault run on a fresh connection.
TEST_F(PostgresTransaction, ATransactionWhoseSessionEndedFaultsItsNextStatement) {
    struct Case {
        const char* name;
        std::function<bool(const std::string& pid)> end;
    };
    const Case cases[] = {
        {"backend terminated",
            [this](const std::string& pid) {
                return run(admin->db(), "select pg_terminate_backend(" + pid + ")") == ""
                    && backendGone(admin->db(), pid);
            }},
        {"server restarted", [](const std::string&) { return serverScript("restart"); }},
        {"backend terminated under a query of the transaction",
            [this](const std::string& pid) {
                ThreadTaskScope as(*a);
                Outcome<std::unique_ptr<DbRows>> q = db->query("select n from tx", {}, {});
                return q.ok() && q.value()->next({}).ok()
                    && run(admin->db(), "select pg_terminate_backend(" + pid + ")") == ""
                    && backendGone(admin->db(), pid);
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(runAs(*a, "delete from tx"), "");
        ASSERT_EQ(runAs(*a, "begin"), "");
        ASSERT_EQ(runAs(*a, "insert into tx values (1)"), "");
        const std::string pid = firstAs(*a, "select pg_backend_pid()::text");
        ASSERT_TRUE(c.end(pid));
        const std::string lost = runAs(*a, "insert into tx values (2)");
        EXPECT_TRUE(lost.starts_with("sql: the transaction was lost with its connection: FATAL: "
                                     "terminating connection due to administrator command"))
            << lost;
        EXPECT_EQ(runAs(*a, "insert into tx values (3)"), "");
        EXPECT_EQ(rows(), "1");
        EXPECT_EQ(firstAs(*a, "select string_agg(n::text, ',') from tx"), "3");
    }
}

// Outside a transaction, a connection is replaced without a word when the server ends it, unless
// a setting or a temporary object was made on its session: then the next statement faults.
TEST_F(PostgresTransaction, ASessionWithStateThatEndedFaultsItsNextStatement) {
    const std::string lost = "sql: the settings and temporary objects of the session were lost "
                             "with its connection: FATAL: terminating connection due to "
                             "administrator command (SQLSTATE 57P01)";
    ASSERT_EQ(run(admin->db(),
                  "create or replace function set_app() returns void language plpgsql as "
                  "$$ begin perform set_config('application_name', 'app', false); end $$"),
        "");
    struct Case {
        const char* made;
        bool kept;
    };
    for (const Case c : {Case {"create temp table scratch(x int)", true},
             Case {"set search_path to pg_catalog, public", true},
             Case {"select set_config('application_name', 'x', false)", true},
             Case {"set local search_path to pg_catalog", false},
             Case {"update tx set n = 1 where false", false},
             // What a function of the database's own does cannot be read from the statement.
             Case {"select set_app()", true}, Case {"select n, public.set_app() from tx", true},
             Case {"select lower('X'), count(*) from tx", false},
             Case {"insert into tx(n) select 1 where false", false}}) {
        SCOPED_TRACE(c.made);
        ASSERT_EQ(runAs(*a, c.made), "");
        const std::string pid = firstAs(*a, "select pg_backend_pid()::text");
        ASSERT_EQ(run(admin->db(), "select pg_terminate_backend(" + pid + ")"), "");
        ASSERT_TRUE(backendGone(admin->db(), pid));
        EXPECT_EQ(runAs(*a, "select 1"), c.kept ? lost : "");
        EXPECT_EQ(runAs(*a, "select 1"), "");
    }
}

// One task's transaction is invisible to another task on the same provider, which neither
// runs inside it nor waits for it; the task that began it cannot run a second statement while
// a query of its own still holds the transaction's connection.
TEST_F(PostgresTransaction, AConnectionInsideATransactionServesOnlyTheTaskThatBeganIt) {
    ASSERT_EQ(runAs(*a, "begin"), "");
    ASSERT_EQ(runAs(*a, "insert into tx values (1)"), "");
    const std::string pidA = firstAs(*a, "select pg_backend_pid()::text");
    EXPECT_EQ(firstAs(*b, "select count(*)::text from tx"), "0");
    EXPECT_NE(firstAs(*b, "select pg_backend_pid()::text"), pidA);
    ASSERT_EQ(runAs(*b, "insert into tx values (2)"), "");
    {
        ThreadTaskScope as(*a);
        Outcome<std::unique_ptr<DbRows>> q = db->query("select n from tx order by n", {}, {});
        ASSERT_TRUE(q.ok()) << q.error()->text();
        ASSERT_TRUE(q.value()->next({}).value());
        EXPECT_EQ(run(*db, "insert into tx values (3)"),
            "sql: the connection of this task's transaction is still reading the rows of a "
            "query");
    }
    EXPECT_EQ(firstAs(*a, "select string_agg(n::text, ',' order by n) from tx"), "1,2");
    ASSERT_EQ(runAs(*a, "rollback"), "");
    EXPECT_EQ(firstAs(*b, "select string_agg(n::text, ',') from tx"), "2");
    EXPECT_EQ(firstAs(*a, "select string_agg(n::text, ',') from tx"), "2");
}

// Rows of a query left unread inside a transaction, after one row or none, are read to their
// end rather than cancelled, which would abort the transaction: its commit keeps its rows.
TEST_F(PostgresTransaction, RowsLeftUnreadInsideATransactionKeepIt) {
    for (const int count : {5, 1000, 300000}) {
        for (const bool readOne : {true, false}) {
            SCOPED_TRACE(
                std::to_string(count) + (readOne ? " rows, one read" : " rows, none read"));
            ASSERT_EQ(runAs(*a, "delete from tx"), "");
            ASSERT_EQ(runAs(*a, "begin"), "");
            ASSERT_EQ(runAs(*a, "insert into tx values (1)"), "");
            {
                ThreadTaskScope as(*a);
                Outcome<std::unique_ptr<DbRows>> q
                    = db->query("select generate_series(1, " + std::to_string(count) + ")", {}, {});
                ASSERT_TRUE(q.ok()) << q.error()->text();
                if (readOne) {
                    ASSERT_TRUE(q.value()->next({}).value());
                }
            }
            EXPECT_EQ(runAs(*a, "commit"), "");
            EXPECT_EQ(rows(), "1");
        }
    }
}

// A transaction that is aborted, by a statement that failed or by a query whose rows were left
// unread, refuses its later statements, saying why where the program could not see it, and its
// COMMIT, which the server answers with ROLLBACK, is a fault and never a commit done.
TEST_F(PostgresTransaction, ACommitOfAnAbortedTransactionFaults) {
    const std::string refused = "ERROR: current transaction is aborted, commands ignored until "
                                "end of transaction block (SQLSTATE 25P02)";
    // How the rows of the query are left: not at all (the statement fails), let go, or by a
    // break while the rest is read.
    enum class Left { None, LetGo, Break };
    struct Case {
        const char* name;
        std::string abort;
        Left left;
        std::string why;
        std::string next;
    };
    const Case cases[] = {
        {"a statement failed", "select nosuch", Left::None, "a statement of it failed", refused},
        {"a query failed past the row read",
            "select 1 / (n - 50000) from generate_series(1, 100000) n", Left::LetGo,
            "a query of it failed with rows left unread: ERROR: division by zero (SQLSTATE 22012)",
            "sql: the transaction was aborted, since a query of it failed with rows left unread: "
            "ERROR: division by zero (SQLSTATE 22012): "
                + refused},
        {"a break while the rest of a query was read", kSlowRows, Left::Break,
            "a query of it was cancelled with rows left unread",
            "sql: the transaction was aborted, since a query of it was cancelled with rows left "
            "unread: "
                + refused},
    };
    for (const Case& c : cases) {
        for (const bool commitAsQuery : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (commitAsQuery ? ", commit as a query" : ""));
            ASSERT_EQ(runAs(*a, "delete from tx"), "");
            ASSERT_EQ(runAs(*a, "begin"), "");
            ASSERT_EQ(runAs(*a, "insert into tx values (1)"), "");
            {
                ThreadTaskScope as(*a);
                Outcome<std::unique_ptr<DbRows>> q = db->query(c.abort, {}, {});
                if (c.left == Left::None) {
                    ASSERT_FALSE(q.ok());
                } else {
                    ASSERT_TRUE(q.ok()) << q.error()->text();
                    ASSERT_TRUE(q.value()->next({}).value());
                }
                if (c.left == Left::Break) {
                    std::stop_source brk;
                    brk.request_stop();
                    ASSERT_NE(q.value()->leave(brk.get_token()), nullptr);
                }
            }
            EXPECT_EQ(runAs(*a, "insert into tx values (2)"), c.next);
            const std::string want
                = "sql: the transaction was rolled back, not committed: " + c.why;
            EXPECT_EQ(commitAsQuery ? firstAs(*a, "commit") : runAs(*a, "commit"), want);
            EXPECT_EQ(rows(), "0");
            // The transaction is over: the task's statements run outside one again.
            EXPECT_EQ(runAs(*a, "insert into tx values (3)"), "");
            EXPECT_EQ(rows(), "1");
        }
    }
}

// The rollbacks a program asks for, of the transaction or to a savepoint, are no fault.
TEST_F(PostgresTransaction, RollbacksAskedForAreNoFault) {
    ASSERT_EQ(runAs(*a, "begin; insert into tx values (1); savepoint s"), "");
    EXPECT_EQ(
        firstAs(*a, "select nosuch"), "ERROR: column \"nosuch\" does not exist (SQLSTATE 42703)");
    EXPECT_EQ(runAs(*a, "rollback to savepoint s; insert into tx values (2); commit"), "");
    EXPECT_EQ(firstAs(*a, "select string_agg(n::text, ',' order by n) from tx"), "1,2");
    ASSERT_EQ(runAs(*a, "begin"), "");
    ASSERT_NE(runAs(*a, "select nosuch"), "");
    EXPECT_EQ(runAs(*a, "abort"), "");
    EXPECT_EQ(rows(), "2");
}

// A task that ends inside its transaction leaves no one to finish it: its connection is closed,
// which rolls the transaction back, rather than held for good or lent to another task.
TEST_F(PostgresTransaction, ATransactionOfATaskThatIsGoneIsRolledBack) {
    ASSERT_EQ(runAs(*a, "begin"), "");
    ASSERT_EQ(runAs(*a, "insert into tx values (1)"), "");
    const std::string pid = firstAs(*a, "select pg_backend_pid()::text");
    a = nullptr;
    // Freeing the task closed its connection, which rolled the transaction back.
    EXPECT_EQ(firstAs(*b, "select count(*)::text from tx"), "0");
    ThreadTaskScope as(*b);
    EXPECT_TRUE(backendGone(*db, pid));
    EXPECT_EQ(rows(), "0");
}

// A statement of another task that waits on a row lock of a transaction goes on as soon as the
// task that holds the transaction ends, whether its run ends (a pip) or its record is freed. A
// query of the transaction whose rows are left unread past the task's end is dropped at once:
// its rows are not read, since the connection is closed all the same.
TEST_F(PostgresTransaction, ATaskThatEndsInsideItsTransactionLetsItsRowsGoAtOnce) {
    for (const bool cursorOpen : {false, true}) {
        for (const TaskEnd& c : kTaskEnds) {
            SCOPED_TRACE(std::string(c.name) + (cursorOpen ? ", a query's rows left unread" : ""));
            Ref<Task> holder = newTask("holder");
            ASSERT_EQ(run(admin->db(), "delete from tx; insert into tx values (1)"), "");
            ASSERT_EQ(runAs(*holder, "begin"), "");
            ASSERT_EQ(runAs(*holder, "update tx set n = 2"), "");
            Outcome<std::unique_ptr<DbRows>> cursor = makeError("no cursor");
            if (cursorOpen) {
                ThreadTaskScope as(*holder);
                cursor = db->query(kSlowRows, {}, {});
                ASSERT_TRUE(cursor.ok()) << cursor.error()->text();
                ASSERT_TRUE(cursor.value()->next({}).value());
            }
            const Watchdog dog(std::chrono::seconds(60));
            std::string waited = "not run";
            std::thread waiter([&] {
                ThreadTaskScope as(*b);
                const Error e = db->exec("update tx set n = n + 10", {}, dog.token());
                waited = e ? e->text() : "";
            });
            const std::string waiting
                = "select count(*)::text from pg_stat_activity where "
                  "wait_event_type = 'Lock' and query like 'update tx set n = n%'";
            while (firstCell(admin->db(), waiting) == "0" && !dog.token().stop_requested())
                std::this_thread::yield();
            c.end(holder);
            const auto dropping = std::chrono::steady_clock::now();
            cursor = makeError("no cursor");
            // The rows would be read until the server's minute of sleep is over.
            EXPECT_LT(std::chrono::steady_clock::now() - dropping, std::chrono::seconds(5));
            waiter.join();
            // Past a failure the holder's row lock would stay until the provider closes.
            ASSERT_EQ(waited, "");
            EXPECT_EQ(firstCell(admin->db(), "select string_agg(n::text, ',') from tx"), "11");
        }
    }
}

} // namespace
} // namespace orvek::services
