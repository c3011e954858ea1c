// The creators of the cryptography topic's language types, one per catalog row.
#pragma once

#include "kernel/security.h"
#include "types/type.h"

#include <string_view>

namespace orvek::services {

// The restriction bits of every cryptography member.
inline constexpr uint32_t kCrypto = srBits(SR::Crypto);

Ref<Type> createCipherType(std::string_view name);
Ref<Type> createHexType(std::string_view name);
Ref<Type> createBase64Type(std::string_view name);
Ref<Type> createHashType(std::string_view name);
Ref<Type> createKdfType(std::string_view name);
Ref<Type> createKeyType(std::string_view name);
Ref<Type> createMacType(std::string_view name);
Ref<Type> createSecureRandomType(std::string_view name);

} // namespace orvek::services
