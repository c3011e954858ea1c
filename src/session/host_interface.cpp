// The interface library's launch hooks: set once at installation, before any thread but the
// launcher's reads them.
#include "session/host_interface.h"

namespace orvek {

namespace {

HostInterface& hooks() noexcept {
    static HostInterface h;
    return h;
}

} // namespace

void setHostInterface(const HostInterface& h) noexcept {
    hooks() = h;
}

const HostInterface& hostInterface() noexcept {
    return hooks();
}

} // namespace orvek
