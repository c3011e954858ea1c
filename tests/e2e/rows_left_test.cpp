// Rows of a query that a task leaves unread when it ends (the program's end with the rows kept
// in a variable, a pip's end with them on its stack or in its own record, the close of the
// session a module is installed in, a cursor let go with no statement after it), or that
// another task's run or a collection lets go after the task that ran the query has ended: they
// are read to their end as inside a run, so that the program never ends at status 0 with what
// the query did undone, and a failure of that reading, or its cut by a break, a terminate
// signal or the end of the program, is told on standard error and in the status. Against the
// server the ctest fixture starts.
#include "break_line_peers.h"

#include <fstream>

namespace orvek::e2e {
namespace {

// Each row of the slow query writes a row and then sleeps: the query runs for about 15 s, well
// past any fixed time a reading of rows left unread might be given at a task's end. Its rows
// are wide, so that the server sends the first at once rather than once its buffer is full.
constexpr int kSlowRows = 1500;

TEST(PostgresDrainAtEnd, RowsATaskLeavesUnreadAreKeptOrTheirLossIsTold) {
    PostgresPeer pg;
    ASSERT_TRUE(pg.ready()) << "run through ctest, which starts the server";
    ASSERT_EQ(pg.psql("set client_min_messages = warning; drop table if exists te; "
                      "create table te (n int); "
                      "create or replace function te_slow(v int) returns int language plpgsql "
                      "as $$ begin insert into te values (v); perform pg_sleep(0.01); return v; "
                      "end $$; "
                      "create or replace function te_put(v int) returns int language sql "
                      "as $$ insert into te values (v) returning v $$"),
        "");
    const std::string slow = "select te_slow(n), repeat('x', 2000) from generate_series(1, "
        + std::to_string(kSlowRows) + ") n";
    const std::string failing
        = "select te_put(n), 1 / (250000 - n) from generate_series(1, 300000) n";
    // The rows after the first, left where each case says; a pip sets kept once it has left
    // them.
    const auto script = [&pg](const std::string& sql, const std::string& left) {
        return ": db \"postgres\" \"" + pg.dsn() + "\" DbProvider.new^ drop ;\n"
            + "null var: it\n0 var: kept\n: query db >xs \"" + sql
            + "\" x:.query^ xdrop dup foreach break /foreach ;\n"
              ": cycled List.new^ dup >ys y:.append^ y:.append^ y:peek ydrop ;\n"
            + left;
    };
    const std::string inVariable = "query it !\n\"left\\n\" $\n";
    const std::string letGo = ": main query drop ; main\n\"left\\n\" $\n";
    // The program waits for the pip by watching its rows arrive, for 40 s at most; a fault of
    // the pip ends that wait.
    const std::string onPipStack
        = ": worker drop query ;\n: rows db >xs \"select count(*) as c from te\" x:.query^ 0 "
          "swap foreach i .c nip nip /foreach xdrop ;\n"
          ": main Pip.newPipParams^ spawn: worker 0 begin dup 400 < while rows "
        + std::to_string(kSlowRows)
        + " == if drop 400 else 1 + 100 delayMs then repeat drop ; main\n";
    // A pip runs the query, leaves its rows where `keep` says and ends; the program goes on with
    // `then` once it has seen the pip end from the server: the pip's transaction on a second
    // provider is gone, whose connection the pip's end closes once it has told the first. Lists
    // that hold themselves are made first, so that the collections their garbage brings are
    // over before the pip starts, and again by `then` where a case needs one: a cycle the pip
    // makes is still young when it becomes garbage, which the next collection takes.
    const auto afterPip = [&pg](const std::string& keep, const std::string& then) {
        return ": db2 \"postgres\" \"" + pg.dsn() + "\" DbProvider.new^ drop ;\n"
            + ": alive db >xs \"select count(*) as c from pg_stat_activity where query = "
              "'select ''te-pip''' and state = 'idle in transaction'\" x:.query^ 0 swap foreach "
              "i .c nip nip /foreach xdrop ;\n"
              ": ended begin kept @ 0 == while 20 delayMs repeat begin alive 0 > while 20 "
              "delayMs repeat ;\n"
              ": selfLists 0 29999 range foreach List.new^ dup >ys y:.append^ ydrop /foreach ;\n"
              ": worker >xs query db2 >ys \"begin\" y:.exec^ \"select 'te-pip'\" y:.exec^ ydrop "
            + keep
            + " 1 kept ! xdrop ;\n"
              ": main selfLists Pip.newPipParams^ >xs 1 pipe::new x:.data! x:peek spawn: worker "
            + then + " xdrop ; main\n\"left\\n\" $\n";
    };
    const std::string emptied = afterPip("it !", "ended null it !");
    // A pip still at work when the program's script ends, once it has run `work`.
    const auto withPip = [](const std::string& work, const std::string& left) {
        return ": worker drop " + work + " 1 kept ! 600000 delayMs ;\n" + left
            + ": main Pip.newPipParams^ spawn: worker begin kept @ 0 == while 20 delayMs repeat "
              "; main\n\"left\\n\" $\n";
    };
    // A module whose code, run as it is installed, leaves the rows in a variable of its own.
    const TempDir tree;
    const std::string moduleDir = tree.sub("mq");
    std::ofstream(moduleDir + "/_MODULE_")
        << R"({"name":"mq","version":"1","orvek":"1","files":["q.ovk"]})";
    std::ofstream(moduleDir + "/q.ovk") << script(failing, "query it !\n");
    const std::string installed = "\"mq\" DynamicObject.new^ >xs \"" + moduleDir
        + "\" x:.path! xs> install\n\"left\\n\" $\n";
    const std::string divided = "sql: the query whose rows were left unread failed: ERROR: "
                                "division by zero (SQLSTATE 22012)\n";
    const std::string kept = std::to_string(kSlowRows);
    // The slow query still at work on the server, seen from outside the program.
    const auto reading = [&pg] {
        return pg.psql("select count(*) from pg_stat_activity where state = 'active' and query "
                       "like 'select te_slow%'")
            == "1";
    };
    struct Case {
        const char* name;
        std::string input;
        // A signal sent once the program has printed "left" and the query is still at work.
        int signo;
        int status;
        std::string err;
        std::string rows;
    };
    const Case kCases[] = {
        {"kept in a variable as the program ends", script(slow, inVariable), 0, 0, "", kept},
        {"left on a pip's stack as the pip ends", script(slow, onPipStack), 0, 0, "", kept},
        {"let go with no statement after it, failing further on", script(failing, letGo), 0, 1,
            divided, "0"},
        {"kept in a variable, failing further on", script(failing, inVariable), 0, 1, divided, "0"},
        {"left on a pip's stack, failing further on", script(failing, onPipStack), 0, 1, divided,
            "0"},
        {"kept in a variable, the reading broken by an interrupt", script(slow, inVariable), SIGINT,
            1,
            "sql: the query whose rows were left unread failed: DbProvider: statement "
            "cancelled\n",
            "0"},
        {"kept in a variable, the reading cut by a terminate signal", script(slow, inVariable),
            SIGTERM, 1,
            "sql: the query whose rows were left unread failed: the program ended before they "
            "were read\n",
            "0"},
        {"a pip's, kept in a variable that the program empties once the pip has ended",
            script(slow, emptied), 0, 0, "", kept},
        {"a pip's, kept in a variable emptied once the pip has ended, failing further on",
            script(failing, emptied), 0, 1, divided, "0"},
        {"a pip's, handed to the program, whose loop leaves them once the pip has ended",
            script(slow, afterPip("x:.data >pipe", "x:.data pipe> ended foreach break /foreach")),
            0, 0, "", kept},
        {"a pip's, in a cycle that the program lets go and collects once the pip has ended",
            script(slow, afterPip("cycled it !", "ended null it ! selfLists")), 0, 0, "", kept},
        {"left in a pip's own record as the pip ends", script(slow, afterPip("pls.it!", "ended")),
            0, 0, "", kept},
        {"in a cycle collected as the program ends while a pip still runs",
            script(slow, withPip("", "query cycled drop\n")), 0, 0, "", kept},
        {"kept in a variable of a module by its code as it is installed, failing further on",
            installed, 0, 1, divided, "0"},
        {"left on the stack of a pip still at work as the program ends",
            script(slow, withPip("query", "")), 0, 1,
            "sql: the query whose rows were left unread failed: DbProvider: statement "
            "cancelled\n",
            "0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pg.psql("delete from te"), "");
        Launch l = piped({}, c.input);
        l.limitMs = 120000;
        if (c.signo != 0) l.signals = {{"left\n", 0, c.signo, reading}};
        const Result r = runProgram(l);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.err, c.err) << r.out;
        EXPECT_EQ(pg.psql("select count(*) from te"), c.rows);
    }
}

} // namespace
} // namespace orvek::e2e
