// The catalog rows of the cryptography topic: keys, random bytes, ciphers, digests, MAC, key
// derivation and the byte codecs, in the catalog's order.
#pragma once

#include "kernel/linked_library.h"
#include "services/crypto_types.h"

#include <array>

namespace orvek::services {

inline constexpr std::array<TypeCreatorRow, 8> kCryptoTypes {{
    {BuiltinType::Cipher, createCipherType},
    {BuiltinType::Hex, createHexType},
    {BuiltinType::Base64, createBase64Type},
    {BuiltinType::Hash, createHashType},
    {BuiltinType::Kdf, createKdfType},
    {BuiltinType::Key, createKeyType},
    {BuiltinType::Mac, createMacType},
    {BuiltinType::SecureRandom, createSecureRandomType},
}};

} // namespace orvek::services
