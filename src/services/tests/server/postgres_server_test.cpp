// The PostgreSQL driver against the test server that the ctest fixture starts (its directory in
// ORVEK_PG_STATE, whose .env gives the data source): a refused password, cursors dropped early,
// a stop that ends a running statement, the pool's limit, and the cells of each column type.
#include "collections/list.h"
#include "postgres_server.h"
#include "services/db_cells.h"
#include "services/postgres_pool.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace orvek::services {
namespace {

TEST_F(PostgresServer, AWrongPasswordIsRefusedWithoutThePasswordOrTheSource) {
    const std::string wrong = replaceText(dsn, "password=" + password, "password=Wr0ngPassw0rd");
    ASSERT_NE(wrong, dsn);
    Outcome<Ref<DbProvider>> p = newDbProvider(kPostgres, "postgres", wrong, {});
    ASSERT_FALSE(p.ok());
    const std::string text = p.error()->text();
    EXPECT_NE(text.find("password authentication failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("Wr0ngPassw0rd"), std::string::npos) << text;
    EXPECT_EQ(text.find(password), std::string::npos) << text;
    EXPECT_EQ(text.find(wrong), std::string::npos) << text;
}

// Twice as many cursors as the server takes connections: each drop reads the rest of its rows,
// and a drop that kept a connection busy or left it open would wedge the pool or run the server
// out.
TEST_F(PostgresServer, CursorsDroppedAfterOneRowLeaveThePoolUsable) {
    const int drops = 2 * std::atoi(first("show max_connections").c_str());
    ASSERT_GT(drops, 2 * kPostgresPoolSize);
    for (int n = 0; n < drops; n++) {
        Outcome<std::unique_ptr<DbRows>> q = db->query("select generate_series(1, 1000)", {}, {});
        ASSERT_TRUE(q.ok()) << n << ": " << q.error()->text();
        Outcome<bool> more = q.value()->next({});
        ASSERT_TRUE(more.ok() && more.value()) << n;
    }
    // Every connection of the pool can still be leased at once, and each one answers.
    std::vector<std::unique_ptr<DbRows>> held;
    for (int i = 0; i < kPostgresPoolSize; i++) {
        Outcome<std::unique_ptr<DbRows>> q = db->query("select 1", {}, {});
        ASSERT_TRUE(q.ok()) << q.error()->text();
        held.push_back(std::move(q).value());
    }
    held.clear();
    EXPECT_EQ(first("select 'still here'"), "still here");
}

// Requests a stop once the server reports the statement as running.
void stopWhenRunning(DbDatabase* watcher, std::stop_source& stop, std::string_view pattern) {
    const std::string probe
        = "select count(*)::text from pg_stat_activity where state = 'active' and query like '"
        + std::string(pattern) + "'";
    for (int i = 0; i < 3000; i++) {
        Outcome<std::unique_ptr<DbRows>> q = watcher->query(probe, {}, {});
        if (q && q.value()->next({}).value() && q.value()->cell(0).data != "0") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop.request_stop();
}

TEST_F(PostgresServer, AStopEndsARunningStatementAndTheConnectionServesAgain) {
    Outcome<Ref<DbProvider>> w = newDbProvider(kPostgres, "postgres", dsn, {});
    ASSERT_TRUE(w.ok()) << w.error()->text();
    struct Case {
        bool query;
        std::string_view sql;
    };
    for (const Case c : {Case {false, "select pg_sleep(60) -- exec"},
             Case {true, "select 1 union all select 2 from pg_sleep(60) -- query"}}) {
        std::stop_source stop;
        std::thread t(stopWhenRunning, &w.value()->db(), std::ref(stop), c.sql);
        Error e;
        if (c.query) {
            Outcome<std::unique_ptr<DbRows>> q = db->query(c.sql, {}, stop.get_token());
            // The first row may come before the server sleeps; the stop ends the next fetch.
            if (q) {
                Outcome<bool> more = q.value()->next(stop.get_token());
                while (more && more.value())
                    more = q.value()->next(stop.get_token());
                e = more.error();
            } else {
                e = q.error();
            }
        } else {
            e = db->exec(c.sql, {}, stop.get_token());
        }
        t.join();
        ASSERT_NE(e, nullptr) << c.sql;
        EXPECT_EQ(e->text(), "DbProvider: statement cancelled") << c.sql;
    }
    EXPECT_EQ(first("select 'after'"), "after");
}

// Another task holds every connection of the pool: the wait for one is breakable.
TEST_F(PostgresServer, AWaitForAConnectionOfAFullPoolIsBreakable) {
    const Ref<Task> holder = newTask("holder");
    const Ref<Task> waiter = newTask("waiter");
    std::vector<std::unique_ptr<DbRows>> held;
    for (int i = 0; i < kPostgresPoolSize; i++) {
        ThreadTaskScope as(*holder);
        Outcome<std::unique_ptr<DbRows>> q = db->query("select 1", {}, {});
        ASSERT_TRUE(q.ok()) << q.error()->text();
        held.push_back(std::move(q).value());
    }
    std::stop_source stop;
    stop.request_stop();
    Error e;
    {
        ThreadTaskScope as(*waiter);
        e = db->exec("select 1", {}, stop.get_token());
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text(), "DbProvider: statement cancelled");
    // A cursor that reads its last row gives its connection back.
    ASSERT_TRUE(held.back()->next({}).value());
    ASSERT_FALSE(held.back()->next({}).value());
    EXPECT_EQ(first("select 'freed'"), "freed");
}

// Opens queries one inside another, each read to its first row. After its first, a task waits
// until the tasks that hold one fill the pool, so that every one of them then asks for more.
std::string nestQueries(
    DbDatabase& db, int depth, std::atomic<int>& holding, int fill, const std::stop_token& st) {
    std::vector<std::unique_ptr<DbRows>> open;
    for (int d = 0; d < depth; d++) {
        Outcome<std::unique_ptr<DbRows>> q = db.query("select generate_series(1, 3)", {}, st);
        if (!q) return q.error()->text();
        Outcome<bool> more = q.value()->next(st);
        if (!more) return more.error()->text();
        open.push_back(std::move(q).value());
        if (d > 0) continue;
        holding++;
        while (holding < fill && !st.stop_requested())
            std::this_thread::yield();
    }
    return "";
}

// A task that holds a connection is given another past the pool's size rather than wait for
// one that only it could give back: sixteen tasks each nesting two queries, and one task
// nesting sixteen, all finish.
TEST_F(PostgresServer, TasksNestingQueriesNeverWaitForThemselves) {
    const Watchdog dog(std::chrono::seconds(90));
    constexpr int kTasks = 16;
    std::atomic<int> holding {0};
    std::vector<std::string> got(kTasks, "not run");
    std::vector<std::thread> tasks;
    for (int i = 0; i < kTasks; i++) {
        tasks.emplace_back([&, i] {
            const Ref<Task> task = newTask("nest" + std::to_string(i));
            ThreadTaskScope as(*task);
            got[static_cast<size_t>(i)]
                = nestQueries(*db, 2, holding, kPostgresPoolSize, dog.token());
        });
    }
    for (std::thread& t : tasks)
        t.join();
    for (int i = 0; i < kTasks; i++)
        EXPECT_EQ(got[static_cast<size_t>(i)], "") << "task " << i;
    const Ref<Task> deep = newTask("deep");
    ThreadTaskScope as(*deep);
    std::atomic<int> alone {0};
    EXPECT_EQ(nestQueries(*db, kTasks, alone, 1, dog.token()), "");
    EXPECT_EQ(first("select 'after'"), "after");
}

TEST_F(PostgresServer, ARefusedStatementGivesTheServersTextAndTheConnectionServesAgain) {
    for (int n = 0; n < kPostgresPoolSize + 1; n++)
        EXPECT_EQ(
            first("select nosuch"), "ERROR: column \"nosuch\" does not exist (SQLSTATE 42703)");
    Error e = db->exec("insert into nosuch values($1)", std::vector<DbArg>(1), {});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text(), "ERROR: relation \"nosuch\" does not exist (SQLSTATE 42P01)");
    EXPECT_EQ(first("select 'fine'"), "fine");
}

// The server ends the pool's idle connection; the next statement runs once, on a fresh one.
TEST_F(PostgresServer, AConnectionTheServerEndedWhileIdleIsReplaced) {
    const std::string pid = first("select pg_backend_pid()::text");
    Ref<DbProvider> other = open();
    ASSERT_TRUE(other);
    DbDatabase& admin = other->db();
    const Error ended = admin.exec("select pg_terminate_backend(" + pid + ")", {}, {});
    ASSERT_EQ(ended, nullptr) << ended->text();
    ASSERT_TRUE(backendGone(admin, pid));
    const Error e = db->exec("select 1", {}, {});
    EXPECT_EQ(e, nullptr) << e->text();
    const std::string fresh = first("select pg_backend_pid()::text");
    EXPECT_NE(fresh, pid);
    EXPECT_EQ(fresh.find("SQLSTATE"), std::string::npos) << fresh;
}

// Notices (here for a table that is not there) are not the program's output.
TEST_F(PostgresServer, NoticesStayOffStandardError) {
    std::fflush(stderr);
    const int saved = dup(2);
    FILE* capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    dup2(fileno(capture), 2);
    const Error e = db->exec("drop table if exists orvek_never_made", {}, {});
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(e, nullptr);
    std::fseek(capture, 0, SEEK_END);
    EXPECT_EQ(std::ftell(capture), 0);
    std::fclose(capture);
}

TEST_F(PostgresServer, EachColumnTypeGivesItsLanguageValue) {
    Outcome<std::unique_ptr<DbRows>> q = db->query(
        "select 7::int2, -8::int4, 4294967297::int8, 1.5::float4, 2.25::float8, true, "
        "'\\x00ff'::bytea, 'txt'::varchar, 12.50::numeric, null::text, date '2024-02-03'",
        {}, {});
    ASSERT_TRUE(q.ok()) << q.error()->text();
    DbRows& r = *q.value();
    ASSERT_TRUE(r.next({}).value());
    const char* want[] = {"int:7", "int:-8", "int:1", "float32:1.5", "float32:2.25", "bool:true",
        "bytes:0,255,", "string:txt", "string:12.50", "<nil>:<nil>", "string:2024-02-03"};
    for (int32_t i = 0; i < 11; i++) {
        const Value v = coerceCellLayerA(r.cell(i));
        std::string got = format("%T:%v", v, v);
        if (const ByteList* b = v.as<ByteList>()) {
            got = "bytes:";
            for (uint8_t x : b->items())
                got += std::to_string(x) + ",";
        }
        EXPECT_EQ(got, want[i]) << "column " << i;
    }
    EXPECT_EQ(r.columnTypeNames().value()[2], "INT8");
}

} // namespace
} // namespace orvek::services
