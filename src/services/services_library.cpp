// The services library's record. Each topic brings its rows from its own header (crypto_rows.h,
// data_rows.h, http_rows.h); the record joins them, so a topic never edits another's table. Its
// language files (boot/services-library.ovkm: the documentation of HTTP, cryptography and
// data) are compiled after the core library in every program this library is linked into.
#include "kernel/linked_library.h"
#include "services/crypto_rows.h"
#include "services/data_rows.h"
#include "services/http_rows.h"
#include "services/services_rows.h"

namespace orvek::embedded {
extern const std::string_view services_library;
} // namespace orvek::embedded

namespace orvek::services {

namespace {

constexpr auto kTypes = joinRows(kCryptoTypes, kDataTypes, kHttpTypes);

const LibraryFile kFiles[] = {{"services-library.ovkm", embedded::services_library}};

// Each topic's one-time set-up of what it builds on.
void installTopics() {
    installDataTopic();
    installHttpTopic();
}

constexpr LinkedLibrary kServicesLibrary {
    .name = "services",
    .owner = Library::Services,
    .types = kTypes,
    .install = installTopics,
    .files = kFiles,
};

} // namespace

ORVEK_LINKED_LIBRARY(kServicesLibrary)

} // namespace orvek::services
