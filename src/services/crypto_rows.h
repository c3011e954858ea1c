// The catalog rows of the cryptography topic: keys, random bytes, ciphers, digests, MAC, key
// derivation and the byte codecs.
#pragma once

#include "kernel/linked_library.h"

#include <array>

namespace orvek::services {

inline constexpr std::array<TypeCreatorRow, 0> kCryptoTypes {};

} // namespace orvek::services
