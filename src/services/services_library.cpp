// The network, cryptography and data services library's record. So far it brings only its
// language files (boot/services-library.ovkm: the documentation of HTTP and cryptography),
// compiled after the core library in every program this library is linked into.
#include "kernel/linked_library.h"

namespace orvek::embedded {
extern const std::string_view services_library;
} // namespace orvek::embedded

namespace orvek::services {

namespace {

const LibraryFile kFiles[] = {{"services-library.ovkm", embedded::services_library}};

constexpr LinkedLibrary kServicesLibrary {
    .name = "services", .owner = Library::Services, .files = kFiles};

} // namespace

ORVEK_LINKED_LIBRARY(kServicesLibrary)

} // namespace orvek::services
