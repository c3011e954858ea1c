// The Raspberry Pi library's record. So far it brings only its language files (the manifest
// boot/pi-library.ovkm, naming internal/orvek/pi/), which the global environment compiles after
// the core library in every program this library is linked into, and in no other.
#include "kernel/linked_library.h"

namespace orvek::embedded {
extern const std::string_view pi_library;
} // namespace orvek::embedded

namespace orvek::pi {

namespace {

const LibraryFile kFiles[] = {{"pi-library.ovkm", embedded::pi_library}};

constexpr LinkedLibrary kPiLibrary {.name = "pi", .owner = Library::Pi, .files = kFiles};

} // namespace

ORVEK_LINKED_LIBRARY(kPiLibrary)

} // namespace orvek::pi
