// Queries whose rows the program leaves unread on the PostgreSQL driver. What a query does on the
// server cannot be read from its text (a function of the database's own called for each row, a
// view or an operator over one, a function named like a built-in, notifications), so rows left
// unread are read to their end: nothing the query did is undone behind the program's back, and a
// query that fails further on is a fault where the program leaves it (a loop that ends) or at
// its task's next statement (a cursor let go). Tasks are stood for by task records made current
// on the test's thread.
#include "kernel/linked_library.h"
#include "kernel/process_exit.h"
#include "postgres_server.h"
#include "services/postgres_pool.h"
#include "session/embedding.h"

#include <poll.h>

#include <functional>
#include <future>
#include <optional>

namespace orvek::services {
namespace {

// Enough rows, wide enough, that the server sends them in many batches and waits for the
// program to read them long before its last row: it is still at work when the program is done.
constexpr int kRows = 10000;
const std::string kRowsText = std::to_string(kRows);
// The rest of a select list: a wide column, then the rows' series.
const std::string kWideRows = ", repeat('x', 2000) from generate_series(1, " + kRowsText + ") n";

const std::string kDivisionByZero = "ERROR: division by zero (SQLSTATE 22012)";
const std::string kLeftFailed = "sql: the query whose rows were left unread failed: ";
const std::string kRefused = "ERROR: current transaction is aborted, commands ignored until "
                             "end of transaction block (SQLSTATE 25P02)";
const std::string kAbortedSince = "sql: the transaction was aborted, since ";
const std::string kRolledBack = "sql: the transaction was rolled back, not committed: ";

// A session of its own, as another program would hold, that listens on a channel.
class Listener {
public:
    Listener(const std::string& dsn, const std::string& channel)
        : conn_(PQconnectdb(dsn.c_str())) {
        if (PQstatus(conn_) != CONNECTION_OK) return;
        PGresult* r = PQexec(conn_, ("listen " + channel).c_str());
        ok_ = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
    }
    ~Listener() { PQfinish(conn_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    bool ok() const { return ok_; }

    // How many notifications came before the one whose payload is the mark, which another
    // session sends once the case is over (notifications come in the order of their commits);
    // -1 when the mark has not come within a minute.
    int heardBefore(std::string_view mark) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        int heard = 0;
        for (;;) {
            while (PGnotify* n = PQnotifies(conn_)) {
                const bool last = mark == n->extra;
                PQfreemem(n);
                if (last) return heard;
                heard++;
            }
            if (std::chrono::steady_clock::now() > deadline) return -1;
            pollfd p {PQsocket(conn_), POLLIN, 0};
            poll(&p, 1, 1000);
            if (!PQconsumeInput(conn_)) return -1;
        }
    }

private:
    PGconn* conn_;
    bool ok_ = false;
};

class PostgresDrain : public PostgresTasks {
protected:
    void SetUp() override {
        PostgresTasks::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(run(admin->db(),
                      "create or replace function put_row(v int) returns int language sql as "
                      "$$ insert into tx values (v) returning v $$;"
                      "drop view if exists put_view; create view put_view as select put_row(n) as v"
                          + kWideRows
                          + ";"
                            "create or replace function put_op(a int, b int) returns int "
                            "language sql as $$ insert into tx values (a) returning a + b $$;"
                            "drop operator if exists ### (int, int);"
                            "create operator ### (leftarg = int, rightarg = int, function = "
                            "put_op);"
                            "create or replace function public.md5(v int) returns text language "
                            "sql as $$ insert into tx values (v) returning pg_catalog.md5(v::text) "
                            "$$"),
            "");
    }

    int kept() { return std::atoi(rows().c_str()); }
};

// How the program is done with the rows: a loop that ends after the first row, a cursor let go
// after it, every row read, or the statement run by exec.
enum class Way { Loop, LetGo, Whole, Exec };

struct WayName {
    Way way;
    const char* name;
};
constexpr WayName kWays[] = {{Way::Loop, "left by a loop"}, {Way::LetGo, "let go"},
    {Way::Whole, "read whole"}, {Way::Exec, "run by exec"}};

// What the program is told: when it is done with the rows, at its next statement, at commit.
struct Told {
    std::string left;
    std::string next;
    std::string commit;
};

// Runs the statement on the connection the task is on and is done with it the way given.
std::string leaveRows(
    DbDatabase& db, Way way, const std::string& sql, std::span<const DbArg> args) {
    if (way == Way::Exec) {
        const Error e = db.exec(sql, args, {});
        return e ? e->text() : "";
    }
    Outcome<std::unique_ptr<DbRows>> q = db.query(sql, args, {});
    if (!q) return "query: " + q.error()->text();
    DbRows& r = *q.value();
    Outcome<bool> more = r.next({});
    if (!more || !more.value()) return "no first row";
    switch (way) {
    case Way::Loop: {
        const Error e = r.leave({});
        return e ? e->text() : "";
    }
    case Way::LetGo:
        return "";
    default:
        while (more && more.value())
            more = r.next({});
        return more ? "" : more.error()->text();
    }
}

// Every statement shape that writes while its rows stream out, left in every way, inside a
// transaction and outside one: each keeps all it wrote, and the one that fails further on is
// told where the program is done with its rows, or else at the task's next statement, and
// inside a transaction also at its commit.
TEST_F(PostgresDrain, WhatAQueryDidIsKeptOrItsFailureIsTold) {
    struct Shape {
        const char* name;
        std::string sql;
        // Made on the task's connection first.
        std::string prepare;
        bool bound = false;
        bool fails = false;
        // What it leaves is notifications, not rows.
        bool notifies = false;
    };
    const Shape shapes[] = {
        {"a function of the database's own for each row", "select put_row(n)" + kWideRows},
        {"a view over such a function", "select * from put_view"},
        {"an operator backed by such a function", "select n ### 0" + kWideRows},
        {"a function of its own named like a built-in", "select md5(n)" + kWideRows},
        {"a notification for each row", "select pg_notify('drained', n::text)" + kWideRows, "",
            false, false, true},
        {"an insert returning its rows",
            "insert into tx select generate_series(1, " + kRowsText
                + ") returning n, repeat('x', 2000)"},
        {"bound arguments", "select put_row(n), repeat('x', 2000) from generate_series(1, $1) n",
            "", true},
        {"a prepared statement", "execute put_rows",
            "deallocate all; prepare put_rows as select put_row(n)" + kWideRows},
        {"a failure further on, after a row written for each row before it",
            "select put_row(n), 1 / (" + std::to_string(kRows * 3 / 4) + " - n)" + kWideRows, "",
            false, true},
    };
    Listener listener(dsn, "drained");
    ASSERT_TRUE(listener.ok());
    std::vector<DbArg> count(1);
    count[0].kind = DbArg::Kind::Int;
    count[0].i = kRows;
    for (const Shape& s : shapes) {
        for (const WayName& w : kWays) {
            for (const bool inTransaction : {false, true}) {
                SCOPED_TRACE(std::string(s.name) + ", " + w.name
                    + (inTransaction ? ", inside a transaction" : ""));
                ASSERT_EQ(run(admin->db(), "delete from tx"), "");
                Told told;
                {
                    ThreadTaskScope as(*a);
                    if (inTransaction) {
                        ASSERT_EQ(run(*db, "begin"), "");
                    }
                    if (!s.prepare.empty()) {
                        ASSERT_EQ(run(*db, s.prepare), "");
                    }
                    told.left = leaveRows(*db, w.way, s.sql,
                        s.bound ? std::span<const DbArg>(count) : std::span<const DbArg>());
                    told.next = run(*db, "select 1");
                    if (inTransaction) told.commit = run(*db, "commit");
                }
                if (s.notifies) {
                    ASSERT_EQ(run(admin->db(), "select pg_notify('drained', 'end')"), "");
                }
                const int made = s.notifies ? listener.heardBefore("end") : kept();
                Told want;
                if (s.fails) {
                    const bool seen = w.way == Way::Whole || w.way == Way::Exec;
                    const std::string why = seen
                        ? "a statement of it failed"
                        : "a query of it failed with rows left unread: " + kDivisionByZero;
                    want.left = seen         ? kDivisionByZero
                        : w.way == Way::Loop ? kLeftFailed + kDivisionByZero
                                             : "";
                    if (inTransaction) {
                        want.next = seen ? kRefused : kAbortedSince + why + ": " + kRefused;
                        want.commit = kRolledBack + why;
                    } else if (w.way == Way::LetGo) {
                        want.next = kLeftFailed + kDivisionByZero;
                    }
                }
                EXPECT_EQ(told.left, want.left);
                EXPECT_EQ(told.next, want.next);
                EXPECT_EQ(told.commit, want.commit);
                EXPECT_EQ(made, s.fails ? 0 : kRows);
            }
        }
    }
}

// A query whose rows stop coming for longer than any wait of a fixed length is still read to its
// end when it is let go inside a run, whose break could stop it, whoever's run that is: it keeps
// every row it wrote.
TEST_F(PostgresDrain, RowsLeftUnreadAreReadHoweverLongTheyTake) {
    struct Case {
        const char* name;
        // The task that ran the query has ended, and another task's run lets the rows go.
        bool ranByEnded;
    };
    const Case cases[] = {
        {"in a run of the task that ran the query", false},
        {"in another task's run, the task that ran the query having ended", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(run(admin->db(), "delete from tx"), "");
        Ref<Task> c = newTask("c");
        Outcome<std::unique_ptr<DbRows>> q = makeError("not run");
        {
            ThreadTaskScope as(*c);
            // Rows that fill the server's buffers, so that the first one comes before the pause.
            q = db->query("select put_row(n), case when n < 3 then repeat('x', 100000) else "
                          "pg_sleep(11)::text end from generate_series(1, 3) n",
                {}, {});
            ASSERT_TRUE(q.ok()) << q.error()->text();
            ASSERT_TRUE(q.value()->next({}).value());
        }
        if (k.ranByEnded) c->end();
        Task& runner = k.ranByEnded ? *b : *c;
        {
            ThreadTaskScope as(runner);
            const RunActivation running(runner);
            q = makeError("let go");
            EXPECT_EQ(run(*db, "select 1"), "");
        }
        EXPECT_EQ(kept(), 3);
    }
}

// A break of the run while the rest of the rows is read (a stop of the token) cancels the query,
// which undoes what it did: that is the fault where the loop ends, and inside a transaction
// also at its next statements and its commit.
TEST_F(PostgresDrain, ABreakWhileTheRestIsReadCancelsTheQueryAndFaults) {
    const std::string why = "a query of it was cancelled with rows left unread";
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "inside a transaction" : "outside a transaction");
        ASSERT_EQ(run(admin->db(), "delete from tx"), "");
        ThreadTaskScope as(*a);
        if (inTransaction) {
            ASSERT_EQ(run(*db, "begin"), "");
        }
        Outcome<std::unique_ptr<DbRows>> q = db->query("select put_row(n), case when n = "
                + std::to_string(kRows / 2) + " then pg_sleep(60)::text end" + kWideRows,
            {}, {});
        ASSERT_TRUE(q.ok()) << q.error()->text();
        ASSERT_TRUE(q.value()->next({}).value());
        std::stop_source brk;
        brk.request_stop();
        const Error left = q.value()->leave(brk.get_token());
        ASSERT_NE(left, nullptr);
        // The break's own text, as for a break of any other wait.
        EXPECT_EQ(left->text(), "DbProvider: statement cancelled");
        EXPECT_EQ(run(*db, "select 1"), inTransaction ? kAbortedSince + why + ": " + kRefused : "");
        if (inTransaction) {
            EXPECT_EQ(run(*db, "commit"), kRolledBack + why);
        }
        EXPECT_EQ(kept(), 0);
    }
}

// The same rows left by other ways in: a query nested in another's rows, a query of another task
// (a pip's), and a query whose provider was let go while it was open. A failure owed to a task is
// told to that task alone.
TEST_F(PostgresDrain, OtherWaysInKeepWhatTheQueryDidOrTellItsFailure) {
    const std::string failing
        = "select put_row(n), 1 / (" + std::to_string(kRows * 3 / 4) + " - n)" + kWideRows;
    const std::string failed = kLeftFailed + kDivisionByZero;
    struct Case {
        const char* name;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"nested in another query's rows",
            [&] {
                ThreadTaskScope as(*a);
                Outcome<std::unique_ptr<DbRows>> outer
                    = db->query("select generate_series(1, 3)", {}, {});
                ASSERT_TRUE(outer.ok()) << outer.error()->text();
                ASSERT_TRUE(outer.value()->next({}).value());
                EXPECT_EQ(leaveRows(*db, Way::LetGo, "select put_row(n)" + kWideRows, {}), "");
                EXPECT_EQ(leaveRows(*db, Way::LetGo, failing, {}), "");
                EXPECT_EQ(run(*db, "select 1"), failed);
                EXPECT_EQ(leaveRows(*db, Way::Loop, failing, {}), failed);
                EXPECT_EQ(run(*db, "select 1"), "");
                ASSERT_TRUE(outer.value()->next({}).value());
                ASSERT_TRUE(outer.value()->next({}).value());
                EXPECT_FALSE(outer.value()->next({}).value());
                EXPECT_EQ(kept(), kRows);
            }},
        {"another task's",
            [&] {
                {
                    ThreadTaskScope as(*b);
                    EXPECT_EQ(leaveRows(*db, Way::LetGo, failing, {}), "");
                }
                EXPECT_EQ(runAs(*a, "select 1"), "");
                EXPECT_EQ(runAs(*b, "select 1"), failed);
                EXPECT_EQ(runAs(*b, "select 1"), "");
            }},
        {"of a task that has ended, let go in another task's run",
            [&] {
                Ref<Task> c = newTask("c");
                Outcome<std::unique_ptr<DbRows>> q = makeError("not run");
                {
                    ThreadTaskScope as(*c);
                    q = db->query(failing, {}, {});
                    ASSERT_TRUE(q.ok()) << q.error()->text();
                    ASSERT_TRUE(q.value()->next({}).value());
                }
                c->end();
                {
                    ThreadTaskScope as(*b);
                    const RunActivation running(*b);
                    q = makeError("let go");
                }
                // The run that let the rows go is told, since no one else is left to be.
                EXPECT_EQ(runAs(*a, "select 1"), "");
                EXPECT_EQ(runAs(*b, "select 1"), failed);
                EXPECT_EQ(runAs(*b, "select 1"), "");
            }},
        {"of a provider let go",
            [&] {
                ThreadTaskScope as(*a);
                for (const std::string& sql : {"select put_row(n)" + kWideRows, failing}) {
                    for (const Way way : {Way::Loop, Way::LetGo}) {
                        Ref<DbProvider> gone = open();
                        ASSERT_TRUE(gone);
                        Outcome<std::unique_ptr<DbRows>> q = gone->db().query(sql, {}, {});
                        ASSERT_TRUE(q.ok()) << q.error()->text();
                        ASSERT_TRUE(q.value()->next({}).value());
                        gone = nullptr;
                        const Error left = way == Way::Loop ? q.value()->leave({}) : nullptr;
                        q = makeError("let go");
                        const bool fails = sql == failing;
                        EXPECT_EQ(
                            left ? left->text() : "", fails && way == Way::Loop ? failed : "");
                        EXPECT_EQ(kept(), fails ? 0 : kRows);
                        ASSERT_EQ(run(admin->db(), "delete from tx"), "");
                    }
                }
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(admin->db(), "delete from tx"), "");
        c.check();
    }
}

// What the end of the program would write of passed work that failed with no task left to hear
// of it, taken.
std::string toldAtProgramEnd() {
    testing::internal::CaptureStderr();
    (void)passedWorkCut(0);
    return testing::internal::GetCapturedStderr();
}

// Rows let go where no run can break the reading (outside every run, after their pip's run has
// ended or during a run of theirs elsewhere, outside every task) of a query that would run for
// ten minutes: the reading ends within a bound all the same, by a cancel, and the connection
// serves again. The cancel undoes what the query did, so it is told: to the next statement of
// the task that ran the query, or else, when that task has ended or is freed first, or there was
// none, by the end of the program.
TEST_F(PostgresDrain, RowsLetGoWhereNoRunCanBreakTheReadingAreCancelledInTime) {
    const std::string sleeper = "select put_row(n), case when n < 3 then repeat('x', 100000) else "
                                "pg_sleep(600)::text end from generate_series(1, 3) n";
    const std::string cancelled = kLeftFailed
        + "it was cancelled when its rows had been read for 10 seconds outside any run";
    Ref<Task> c = newTask("c");
    enum class Where { PipEnded, NoRun, NoRunFreed, NoTask };
    struct Case {
        const char* name;
        Where where;
        // What the next statement of the task that ran the query, or outside every task, is told.
        std::string next;
        // What the end of the program tells.
        std::string atEnd;
    };
    const Case cases[] = {
        {"after its pip's run has ended", Where::PipEnded, "", cancelled + "\n"},
        {"outside every run of its task", Where::NoRun, cancelled, ""},
        {"outside every run of its task, which is freed before its next statement",
            Where::NoRunFreed, "", cancelled + "\n"},
        {"outside every task", Where::NoTask, "", cancelled + "\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(run(admin->db(), "delete from tx"), "");
        (void)toldAtProgramEnd();
        c = newTask("c");
        Outcome<std::unique_ptr<DbRows>> q = makeError("not run");
        {
            std::optional<ThreadTaskScope> as;
            if (k.where != Where::NoTask) as.emplace(*c);
            q = db->query(sleeper, {}, {});
            ASSERT_TRUE(q.ok()) << q.error()->text();
            ASSERT_TRUE(q.value()->next({}).value());
        }
        if (k.where == Where::PipEnded) c->end();
        std::unique_ptr<DbRows> rows = std::move(q).value();
        std::future<void> letGo = std::async(std::launch::async, [&] {
            std::optional<ThreadTaskScope> as;
            if (k.where == Where::NoRun || k.where == Where::NoRunFreed) as.emplace(*c);
            rows.reset();
        });
        // Far past the ten seconds of reading and the server's answer to the cancel, far short
        // of the query's ten minutes.
        const bool ended = letGo.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
        EXPECT_TRUE(ended);
        const std::string sleeping = "from pg_stat_activity where state = 'active' and query "
                                     "like '%pg_sleep(600)%' and pid <> pg_backend_pid()";
        if (!ended) {
            ASSERT_EQ(run(admin->db(), "select pg_cancel_backend(pid) " + sleeping), "");
        }
        letGo.get();
        EXPECT_EQ(firstCell(admin->db(), "select count(*)::text " + sleeping), "0");
        if (k.where == Where::NoRunFreed) c = newTask("c");
        if (k.where == Where::NoTask) {
            EXPECT_EQ(run(*db, "select 1"), k.next);
        } else {
            EXPECT_EQ(runAs(*c, "select 1"), k.next);
            EXPECT_EQ(runAs(*c, "select 1"), "");
        }
        EXPECT_EQ(runAs(*a, "select 1"), "");
        EXPECT_EQ(runAs(*b, "select 1"), "");
        EXPECT_EQ(toldAtProgramEnd(), k.atEnd);
        // The cancel undid what the query wrote.
        EXPECT_EQ(kept(), 0);
    }
}

// A session that the host lets go without closing it still reads the rows its program left
// unread as it goes, as a close would; what that reading failed with, which no close answers,
// is told by the end of the program.
TEST_F(PostgresDrain, ASessionLetGoWithoutACloseLeavesItsFailureToTheEndOfTheProgram) {
    installLinkedLibraries();
    (void)toldAtProgramEnd();
    {
        Outcome<ApiSession> s = newPersistentSession();
        ASSERT_TRUE(s) << s.error()->text();
        const RunResult r = s.value().runScript(": db \"postgres\" \"" + dsn
            + "\" DbProvider.new^ drop ;\nnull var: it\n: query db >xs \"select put_row(n), 1 / ("
            + std::to_string(kRows * 3 / 4) + " - n)" + kWideRows
            + "\" x:.query^ xdrop dup foreach break /foreach ;\nquery it !\n");
        ASSERT_EQ(r.unwrap(), nullptr) << r.unwrap()->text();
    }
    EXPECT_EQ(toldAtProgramEnd(), kLeftFailed + kDivisionByZero + "\n");
    EXPECT_EQ(kept(), 0);
}

} // namespace
} // namespace orvek::services
