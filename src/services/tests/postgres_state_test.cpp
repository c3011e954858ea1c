// Which statement texts leave state on a PostgreSQL session: settings, temporary objects and the
// rest that a fresh connection lacks, found by their words and not by words inside strings,
// quoted names or comments, nor by the same words in statements that keep nothing.
#if ORVEK_DB_POSTGRES
#include "services/postgres_state.h"

#include <gtest/gtest.h>

namespace orvek::services {
namespace {

TEST(PostgresState, StatementsThatLeaveStateOnTheSession) {
    struct Case {
        const char* sql;
        bool leaves;
    };
    for (const Case c : {
             Case {"SET search_path TO app", true},
             {"set session characteristics as transaction read only", true},
             {"  set time zone 'UTC'", true},
             {"SET LOCAL search_path TO app", false},
             {"set transaction isolation level serializable", false},
             {"SET CONSTRAINTS ALL DEFERRED", false},
             {"update t set n = 1", false},
             {"select set_config('a.b', 'c', false)", true},
             {"select pg_advisory_lock(1)", true},
             {"select pg_advisory_xact_lock(1)", false},
             {"CREATE TEMP TABLE x(n int)", true},
             {"create global temporary table x(n int)", true},
             {"create or replace temp view v as select 1", true},
             {"select * into temporary t from s", true},
             {"create table pg_temp.x(n int)", true},
             {"create table temperature(temp int)", false},
             {"select temp from readings", false},
             {"prepare q as select 1", true},
             {"prepare transaction 'x'", false},
             {"listen jobs", true},
             {"load 'auto_explain'", true},
             {"declare c cursor with hold for select 1", true},
             {"declare c cursor for select 1", false},
             // Words in strings, quoted names and comments are not read.
             {"select 'set x to 1; create temp table y()'", false},
             {"select E'it\\'s; set x to 1'", false},
             {"select 1 -- ; set x to 1", false},
             {"select /* ; /* nested */ set x to 1 */ 1", false},
             {"select \"set\" from t", false},
             // Each statement of a text is read from its first word.
             {"select 1; set x to 1", true},
             {"insert into t values (1); select 2", false},
             // A dollar-quoted body is read as a text of its own; $1 is a parameter.
             {"do $$ begin create temp table y(n int); end $$", true},
             {"do $body$ begin perform 1; end $body$; select 1", false},
             {"select $1::text", false},
             {"", false},
             // A function the reading does not know to leave nothing may set anything.
             {"select set_app()", true},
             {"select app.refresh (1)", true},
             {"select \"SetApp\"()", true},
             {"select app.lower(name) from t", true},
             {"call refresh()", true},
             {"do $$ begin perform set_app(); end $$", true},
             {"select count(*), lower(name), pg_catalog.upper(name) from t", false},
             {"select 'set_app()', n from t -- set_app()", false},
             // Parentheses after grammar, a table, a list of names or a type are no call.
             {"insert into t(a, b) values (1, 2)", false},
             {"insert into app.t (a) select 1 where exists (select 1) and n in (1)", false},
             {"create table if not exists t(n numeric(10, 2), s varchar(5), primary key (n))",
                 false},
             {"with recursive s(n) as (select 1) select n from s as x(m)", false},
             {"create function f(n int) returns int language sql as $$ select n $$", false},
             {"select cast(n as int), coalesce(a, b) over (partition by c) from t", false},
         }) {
        EXPECT_EQ(leavesSessionState(c.sql), c.leaves) << c.sql;
    }
}

// The statements that ask for a rollback, each of which the server answers with that tag.
TEST(PostgresState, RollbacksAskedFor) {
    struct Case {
        const char* sql;
        int asked;
    };
    for (const Case c : {
             Case {"ROLLBACK", 1},
             {"abort", 1},
             {"rollback to savepoint s; insert into t values (1); rollback", 2},
             {"commit", 0},
             {"end", 0},
             {"select 'rollback'; -- rollback", 0},
             {"rollback prepared 'x'", 1},
             {"do $$ begin rollback; end $$", 0},
         }) {
        EXPECT_EQ(rollbacksAskedFor(c.sql), c.asked) << c.sql;
    }
}

} // namespace
} // namespace orvek::services
#endif
