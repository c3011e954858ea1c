// Pairing a value with its language type, and the host-type map behind it.
#pragma once

#include "types/type.h"

#include <typeindex>

namespace orvek {

TypeObjPair newTypeObjPair(const Value& v);
// Binds a host class to a language type (values that do not report their own type).
void registerHostNativeType(std::type_index kind, Type* t);

} // namespace orvek
