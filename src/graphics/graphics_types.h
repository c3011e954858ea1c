// The creators of the graphics library's language types, one per catalog row it fills; the
// library's record lists them in catalog order.
#pragma once

#include "kernel/builtin_catalog.h"
#include "types/member_table.h"
#include "types/type.h"

#include <span>

#include <string_view>

namespace orvek::graphics {

Ref<Type> createLineCapType(std::string_view name);
Ref<Type> createLineJoinType(std::string_view name);
Ref<Type> createLineStyleType(std::string_view name);
Ref<Type> createFillStyleType(std::string_view name);
Ref<Type> createStrokeType(std::string_view name);
Ref<Type> createFillType(std::string_view name);
Ref<Type> createColorType(std::string_view name);
Ref<Type> createFontType(std::string_view name);
Ref<Type> createPainterType(std::string_view name);
Ref<Type> createPathBuilderType(std::string_view name);
Ref<Type> createTextAlignType(std::string_view name);
Ref<Type> createPointType(std::string_view name);
Ref<Type> createPoint3Type(std::string_view name);
Ref<Type> createRectType(std::string_view name);
Ref<Type> createSizeType(std::string_view name);
// Mat2u8 to Mat: one generic registration, instantiated for each of the eleven rows.
template <BuiltinType B> Ref<Type> createMat2Type(std::string_view name);
Ref<Type> createMat2i1Type(std::string_view name);
Ref<Type> createMat2i4Type(std::string_view name);
Ref<Type> createImageType(std::string_view name);
Ref<Type> createBlitTypeType(std::string_view name);
Ref<Type> createBlitParamsType(std::string_view name);
Ref<Type> createBlitSrcType(std::string_view name);
Ref<Type> createPalette1Type(std::string_view name);
Ref<Type> createPalette4Type(std::string_view name);
Ref<Type> createPalette8Type(std::string_view name);
Ref<Type> createPixmapType(std::string_view name);
Ref<Type> createMinipaintType(std::string_view name);

// Registers the codec members of Image on a type (Pixmap, Mat2c) through the mixin, so the
// type lists Image among its mixins.
void applyImageMixin(Type& t);
// Pixmap's blit members, registered between `fill` and `toMat2C`.
std::span<const MemberRow> pixmapBlitMembers();
// Mat2c's newFromFile, registered between `new` and `crop`.
std::span<const MemberRow> mat2cFileMembers();

} // namespace orvek::graphics
