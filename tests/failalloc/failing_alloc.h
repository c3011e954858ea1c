// Allocations refused on purpose, for the tests of what a thread does when the system has no
// memory to give it. A program or test binary that links failing_alloc.cpp replaces the global
// allocation functions with ones over malloc and free that refuse every nth allocation made on
// the threads whose names begin with one of the armed prefixes.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvek::testing {

// Arms the refusals from a spec "<every>:<prefix>[,<prefix>...]" ("100:http,echo" refuses every
// hundredth allocation made on threads whose names begin with "http" or "echo"; an empty prefix
// matches every thread but the process's first); an empty spec disarms. False for a spec that
// does not parse, which leaves the refusals as they were. The program armed from its environment
// (ORVEK_FAIL_ALLOC) reads the spec once at start-up.
bool armAllocationFailures(std::string_view spec);
// How many allocations were refused since the program started.
uint64_t refusedAllocations();

} // namespace orvek::testing
