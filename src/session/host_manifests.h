// Host mode's loads: the board's platform manifest, then the file the user named, each compiled
// by a one-line script sent to the session.
#pragma once

#include "kernel/error.h"

#include <string>

namespace orvek {

class ApiSession;

// The platform manifest's path relative to the install root: extras/platform/linux, the
// variant when there is one, and headless.ovkm or the full-screen manifest beside it.
std::string platformManifestPath(bool headless, const std::string& variant);
// The one-line script that compiles the file at the path: the path as a raw string literal and
// the word its extension asks for.
Outcome<std::string> compilePathScript(const std::string& path);

Error loadPlatformManifest(const ApiSession* session, bool headless, const std::string& variant);
// Compiles the user's file; what its compile prints goes to standard output unchanged.
Error loadUserPath(const ApiSession* session, const std::string& path);
Error loadHostManifests(const ApiSession* session, bool headless, const std::string& manifestPath,
    const std::string& variant);
// The loads, then the plain prompt (headless) or the full-screen interface.
Error runHost(const ApiSession* session, bool headless, const std::string& manifestPath,
    const std::string& variant);

} // namespace orvek
