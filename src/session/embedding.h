// The entry points that an embedding program needs: a persistent session, the launch values
// of the Sys object, host-type registrations, configuration records and the error values to
// compare against.
#pragma once

#include "session/api_session.h"
#include "text/sys.h"
#include "types/dynamic_object.h"

namespace orvek {

// A persistent local session without restrictions.
Outcome<ApiSession> newPersistentSession();

} // namespace orvek
