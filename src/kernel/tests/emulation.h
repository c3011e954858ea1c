// What the test programs of a cross build meet when they run under a user-mode emulator: the
// emulator, not the board's kernel, stands between them and the host.
#pragma once

namespace orvek {

#ifdef ORVEK_EMULATOR
inline constexpr bool kUnderEmulation = true;
#else
inline constexpr bool kUnderEmulation = false;
#endif

// A "threadsafe" death test starts the test program anew by its path, which the host cannot
// run without the emulator; under emulation the child is forked instead.
inline constexpr const char* kDeathTestStyle = kUnderEmulation ? "fast" : "threadsafe";

} // namespace orvek
