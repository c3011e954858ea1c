// The catalog rows of the data topic: environment look-up, monikers and SQL access.
#pragma once

#include "kernel/linked_library.h"

#include <array>

namespace orvek::services {

inline constexpr std::array<TypeCreatorRow, 0> kDataTypes {};

} // namespace orvek::services
