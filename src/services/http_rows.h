// The catalog rows of the HTTP topic: the client, the listener and the serving of requests.
#pragma once

#include "kernel/linked_library.h"

#include <array>

namespace orvek::services {

inline constexpr std::array<TypeCreatorRow, 0> kHttpTypes {};

} // namespace orvek::services
