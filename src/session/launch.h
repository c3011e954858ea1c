// The program's launch: flags, launch modes and the plain prompt.
#pragma once

#include "kernel/error.h"
#include "kernel/value.h"
#include "kernel/version.h"

#include <memory>

namespace orvek {

class Session;

inline constexpr const char* kVersion = ORVEK_VERSION;

int launch(int argc, char** argv);
// Runs the plain prompt on a session; a session that could not be made, or a prompt that
// ended with an error, says why on standard error and gives status 1.
int runPromptSession(Outcome<Ref<Session>> session);

} // namespace orvek
