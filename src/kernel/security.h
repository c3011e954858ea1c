// The restriction bits of tasks: words, types and members carry the bits of the groups of
// operations they belong to, and an operation is refused when its bits meet the task's mask.
#pragma once

#include "kernel/bit_set.h"

#include <cstdint>

namespace orvek {

enum class SR : uint32_t {
    None = 0,
    ModuleInstall = 0x1,
    ModuleImport = 0x2,
    // Running system programs; the language's SR type has no constant for it.
    SysExec = 0x8,
    FileRead = 0x1000,
    FileWrite = 0x2000,
    FileSystemRead = 0x4000,
    HttpDial = 0x20000,
    HttpListen = 0x40000,
    Threads = 0x200000,
    Db = 0x800000,
    Crypto = 0x2000000,
    Mask = 0xFFFFFFFF,
};
template <> inline constexpr bool kBitSet<SR> = true;

constexpr uint32_t srBits(SR s) noexcept {
    return static_cast<uint32_t>(s);
}
// Bits already held as a mask.
constexpr uint32_t srBits(uint32_t bits) noexcept {
    return bits;
}

// Whether an operation that needs these bits is refused to a task with this mask.
constexpr bool srRefuses(uint32_t mask, uint32_t bits) noexcept {
    return (mask & bits) != 0;
}

} // namespace orvek
