// The program's launch: flags, launch modes and the plain prompt.
#pragma once

#include "kernel/version.h"

namespace orvek {

inline constexpr const char* kVersion = ORVEK_VERSION;

int launch(int argc, char** argv);

} // namespace orvek
