// The program's launch: flags, launch modes and the plain prompt.
#pragma once

namespace orvek {

inline constexpr const char* kVersion = "0.0.10";

int launch(int argc, char** argv);

} // namespace orvek
