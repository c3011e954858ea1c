// The creators of the cryptography topic's language types, one per catalog row.
#pragma once

#include "types/type.h"

#include <string_view>

namespace orvek::services {

Ref<Type> createCipherType(std::string_view name);
Ref<Type> createHexType(std::string_view name);
Ref<Type> createBase64Type(std::string_view name);
Ref<Type> createHashType(std::string_view name);
Ref<Type> createKdfType(std::string_view name);
Ref<Type> createKeyType(std::string_view name);
Ref<Type> createMacType(std::string_view name);
Ref<Type> createSecureRandomType(std::string_view name);

} // namespace orvek::services
