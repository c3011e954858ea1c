// The processors this process may run on.
#pragma once

#include <cstdint>

namespace orvek {

// Logical processors the process may run on (its affinity, so a process pinned to two cores
// counts two), counted once.
int32_t processCoreCount() noexcept;

} // namespace orvek
