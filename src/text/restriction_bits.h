// The restriction bits carried by the text library's file and directory members.
#pragma once

#include "kernel/security.h"

#include <cstdint>

namespace orvek {

inline constexpr uint32_t kFileRead = srBits(SR::FileRead);
inline constexpr uint32_t kFileWrite = srBits(SR::FileWrite);
inline constexpr uint32_t kFileSystemRead = srBits(SR::FileSystemRead);

} // namespace orvek
