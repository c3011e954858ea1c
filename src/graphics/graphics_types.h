// The creators of the graphics library's language types, one per catalog row it fills; the
// library's record lists them in catalog order.
#pragma once

#include "kernel/builtin_catalog.h"
#include "types/type.h"

#include <string_view>

namespace orvek::graphics {

Ref<Type> createColorType(std::string_view name);
Ref<Type> createPointType(std::string_view name);
Ref<Type> createPoint3Type(std::string_view name);
Ref<Type> createRectType(std::string_view name);
Ref<Type> createSizeType(std::string_view name);
// Mat2u8 to Mat: one generic registration, instantiated for each of the eleven rows.
template <BuiltinType B> Ref<Type> createMat2Type(std::string_view name);
Ref<Type> createMat2i1Type(std::string_view name);
Ref<Type> createMat2i4Type(std::string_view name);

} // namespace orvek::graphics
