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
         }) {
        EXPECT_EQ(leavesSessionState(c.sql), c.leaves) << c.sql;
    }
}

} // namespace
} // namespace orvek::services
#endif
