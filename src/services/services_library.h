// The services library's record: network, cryptography and data services, filling the
// catalog rows owned by Library::Services.
#pragma once

#include "kernel/linked_library.h"

namespace orvek::services {

// The record as linked, for the tests that check it against the catalog.
const LinkedLibrary& servicesLibrary() noexcept;

} // namespace orvek::services
