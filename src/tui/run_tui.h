// The interface's two entry points for launch: Init, in every launch mode, registers the types
// and compiles the interface's package into the session; RunTUI runs the full-screen shell on
// the calling thread until it is quit.
#pragma once

#include "session/api_session.h"
#include "tui/backend.h"

#include <memory>

namespace orvek::tui {

// The install-tree manifest of the interface's package.
inline constexpr char kPackageManifest[] = "orvektui/orvek/package.ovkm";

Error init(const ApiSession* session);
// Runs the shell over the backend until it stops; the screen loop's error, or none.
Error runTUI(const ApiSession& session, std::shared_ptr<Backend> backend);
// The same over the process's terminal.
Error runTUI(const ApiSession& session);

} // namespace orvek::tui
