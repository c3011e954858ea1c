// What a statement leaves on a PostgreSQL session beyond its transaction, read from its text.
#pragma once

#include <string_view>

namespace orvek::services {

// Whether running the text may leave state on the session that outlives the transaction and
// that a fresh connection would lack: a setting (SET without LOCAL, set_config), a temporary
// object, a prepared statement, a LISTEN, a cursor kept past its transaction, a loaded module
// or a session advisory lock. The text is read by words, skipping string literals and
// comments; the body of a dollar-quoted string is read as a text of its own, since a DO block
// runs it at once. The reading leans towards yes: a yes only costs a connection that the
// server ended its silent replacement.
bool leavesSessionState(std::string_view sql);

} // namespace orvek::services
