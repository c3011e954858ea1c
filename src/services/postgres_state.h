// What a statement leaves on a PostgreSQL session beyond its transaction, and the rollbacks it
// asks for, read from its text.
#pragma once

#include <string_view>

namespace orvek::services {

// Whether running the text may leave state on the session that outlives the transaction and
// that a fresh connection would lack: a setting (SET without LOCAL, set_config), a temporary
// object, a prepared statement, a LISTEN, a cursor kept past its transaction, a loaded module
// or a session advisory lock; and a call of any function not known to leave nothing, since
// what a function of the database's own does cannot be read here. The text is read by words,
// skipping string literals and comments; the body of a dollar-quoted string is read as a text of
// its own, since a DO block runs it at once. The reading leans towards yes: a yes only costs a
// connection that the server ended its silent replacement.
bool leavesSessionState(std::string_view sql);

// How many statements of the text ask for a rollback (ROLLBACK, ABORT, ROLLBACK TO SAVEPOINT),
// each of which the server answers with the tag ROLLBACK. The statements inside a dollar-quoted
// body are not counted: a DO block answers with its own tag.
int rollbacksAskedFor(std::string_view sql);

} // namespace orvek::services
