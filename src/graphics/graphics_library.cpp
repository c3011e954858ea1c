// The graphics library's record: the creators of its catalog rows (one line each, in catalog
// order), the colours that the whole process shares and the table of built-in faces, made at
// installation before any type is filed, and its language files (boot/graphics-library.ovkm:
// the documentation of drawing and images), compiled after the core library in every program
// this library is linked into.
#include "graphics/color.h"
#include "graphics/font_faces.h"
#include "graphics/graphics_types.h"
#include "kernel/linked_library.h"
#include "types/builtin_creators.h"

namespace orvek::embedded {
extern const std::string_view graphics_library;
} // namespace orvek::embedded

namespace orvek::graphics {

namespace {

// The colours every process shares, and the table of built-in faces, before any type is filed.
void installGraphics() {
    makeProcessColors();
    makeFontFaceTable();
}

constexpr TypeCreatorRow kTypeCreators[] = {
    {BuiltinType::LineCap, createLineCapType},
    {BuiltinType::LineJoin, createLineJoinType},
    {BuiltinType::LineStyle, createLineStyleType},
    {BuiltinType::FillStyle, createFillStyleType},
    {BuiltinType::Stroke, createStrokeType},
    {BuiltinType::Fill, createFillType},
    {BuiltinType::Color, createColorType},
    {BuiltinType::Font, createFontType},
    {BuiltinType::Minipaint, createMinipaintType},
    {BuiltinType::Painter, createPainterType},
    {BuiltinType::PathBuilder, createPathBuilderType},
    {BuiltinType::Point, createPointType},
    {BuiltinType::Point3, createPoint3Type},
    {BuiltinType::Rect, createRectType},
    {BuiltinType::Size, createSizeType},
    {BuiltinType::TextAlign, createTextAlignType},
    {BuiltinType::Image, createImageType},
    {BuiltinType::BlitType, createBlitTypeType},
    {BuiltinType::BlitParams, createBlitParamsType},
    {BuiltinType::BlitSrc, createBlitSrcType},
    {BuiltinType::Palette1, createPalette1Type},
    {BuiltinType::Palette4, createPalette4Type},
    {BuiltinType::Palette8, createPalette8Type},
    {BuiltinType::Pixmap, createPixmapType},
    {BuiltinType::ProtoMat, createBareIntZeroType},
    {BuiltinType::Mat2u8, createMat2Type<BuiltinType::Mat2u8>},
    {BuiltinType::Mat2u16, createMat2Type<BuiltinType::Mat2u16>},
    {BuiltinType::Mat2u32, createMat2Type<BuiltinType::Mat2u32>},
    {BuiltinType::Mat2u, createMat2Type<BuiltinType::Mat2u>},
    {BuiltinType::Mat2i8, createMat2Type<BuiltinType::Mat2i8>},
    {BuiltinType::Mat2i16, createMat2Type<BuiltinType::Mat2i16>},
    {BuiltinType::Mat2i32, createMat2Type<BuiltinType::Mat2i32>},
    {BuiltinType::Mat2i, createMat2Type<BuiltinType::Mat2i>},
    {BuiltinType::Mat2f32, createMat2Type<BuiltinType::Mat2f32>},
    {BuiltinType::Mat2f, createMat2Type<BuiltinType::Mat2f>},
    {BuiltinType::Mat, createMat2Type<BuiltinType::Mat>},
    {BuiltinType::Mat2c, createMat2Type<BuiltinType::Mat2c>},
    {BuiltinType::Mat2i1, createMat2i1Type},
    {BuiltinType::Mat2i4, createMat2i4Type},
};

const LibraryFile kFiles[] = {{"graphics-library.ovkm", embedded::graphics_library}};

constexpr LinkedLibrary kGraphicsLibrary {
    .name = "graphics",
    .owner = Library::Graphics,
    .types = kTypeCreators,
    .install = installGraphics,
    .files = kFiles,
};

} // namespace

ORVEK_LINKED_LIBRARY(kGraphicsLibrary)

} // namespace orvek::graphics
