// The language type Pixmap: its shape, parameters and view origin, write-only items, clearing
// and filling, reading back into a colour matrix, and `new`.
#include "graphics/graphics_memory.h"
#include "graphics/graphics_types.h"
#include "graphics/mat_proto.h"
#include "graphics/pixmap.h"
#include "kernel/arg_checks.h"
#include "kernel/frame_stacks.h"
#include "kernel/run_loop.h"
#include "kernel/store_room.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"
#include "types/scalar_types.h"

namespace orvek::graphics {

namespace {

// Binds the language's Pixmap type to the C++ class. The member and item tables name small
// handlers that take their operands from the frame's value stack or as arguments, reach the object
// through pixmapOf, which raises a type mismatch for any other value, and push a result if there
// is one. Several rows can share one handler, told apart by the integer stored in the row.
// createPixmapType registers the tables on a new type.
Pixmap& pixmapOf(const Value& v) {
    auto* p = v.as<Pixmap>();
    if (!p) raiseTypeMismatch(Pixmap::kTypeName, v);
    return *p;
}

Value pointValue(PointXY p) {
    return Value::of(makeRef<Point>(p));
}

enum PixmapProperty : int32_t { ImageProp, RowsProp, ColsProp, ParamsProp, ViewOriginProp };

// The row's integer arrives as which. Any value without its own case falls through to the view
// origin, so a new property needs a case here as well as an enumerator and a row.
Value pixmapProperty(const Value& recv, int32_t which) {
    Pixmap& p = pixmapOf(recv);
    switch (which) {
    case ImageProp:
        // This is a reference to the pixmap's own image, not a copy, so later writes to the pixmap
        // show through it.
        return Value::of(Ref<RgbaImage>(&p.image()));
    case RowsProp:
        return Value::ofInt(p.rows());
    case ColsProp:
        return Value::ofInt(p.cols());
    case ParamsProp:
        return Value::of(p.params());
    default:
        return pointValue(p.viewOrigin());
    }
}

void setViewOriginProperty(const Value& recv, const Value& v, int32_t) {
    const auto* pt = v.as<Point>();
    if (!pt) raiseTypeMismatch("Point", v);
    pixmapOf(recv).setViewOrigin(pt->xy());
}

enum Mapping : int32_t { SetOrigin, ToWorld, ToView };

// Setting the origin pops a point and pushes nothing; the two mappings pop one and push a new one.
// With the origin at (10, 5), worldToView turns (12, 9) into (2, 4), and viewToWorld turns that
// back.
void mapPoint(RunFrame& f, const TypeObjPair& self, int32_t which) {
    Pixmap& p = pixmapOf(self.obj);
    const PointXY pt = popPoint(ds(f));
    if (which == SetOrigin) return p.setViewOrigin(pt);
    ds(f).push(pointValue(which == ToWorld ? p.viewToWorld(pt) : p.worldToView(pt)));
}

void setPixelByOrdinal(const Value& recv, const Value& i, const Value& v, int32_t) {
    // The index and the colour are both converted before putFlat is called, so no conversion runs
    // under the store lock.
    const int32_t k = itemIndexOf(i);
    const ColorFields c = colorFieldsOf(v);
    pixmapOf(recv).putFlat(k, c);
}

void setPixelByRowCol(const Value& recv, const Value& v, std::span<const Value> idx, int32_t) {
    // The count is checked first because the lines below read idx[0] and idx[1] directly.
    if (idx.size() != 2)
        raisef("Pixmap ![]: need 2 indexes, got %d", static_cast<int32_t>(idx.size()));
    const int32_t r = itemIndexOf(idx[0]);
    const int32_t c = itemIndexOf(idx[1]);
    const ColorFields color = colorFieldsOf(v);
    pixmapOf(recv).put(r, c, color);
}

constexpr ItemRow kPixmapItemRows[]
    = {setByOrdinalRow(setPixelByOrdinal), setByIndicesRow(setPixelByRowCol, 2)};

void pixmapWrap(RunFrame& f, const TypeObjPair& self, int32_t) {
    const Pixmap& p = pixmapOf(self.obj);
    wrapMat2dOnFrame(f, p.rows(), p.cols());
}

// The table passes 0 for clear, which takes nothing from the stack, and 1 for fill, which pops one
// Color.
void clearOrFill(RunFrame& f, const TypeObjPair& self, int32_t withColor) {
    Pixmap& p = pixmapOf(self.obj);
    if (!withColor) return p.fill(ColorFields {});
    const Ref<Color> c = popObjectArg<Color>(ds(f), "Pixmap.fill", "Color");
    p.fill(c->fields);
}

void toMat2C(RunFrame& f, const TypeObjPair& self, int32_t) {
    ds(f).push(Value::of(pixmapOf(self.obj).toMat2C()));
}

int32_t popDimension(ValueStack& s, std::string_view who) {
    // The dimension passes through a float, which holds every whole number only up to 2^24:
    // 16777217 becomes 16777216 before the integral check sees it.
    const float v = checkCoerceNumericToFloat(s.pop());
    return requireIntegralDim(who, static_cast<double>(v));
}

void pixmapNew(RunFrame& f, const TypeObjPair&, int32_t) {
    // The last argument is on top of the stack, so cols is popped before rows; swapping these two
    // lines would transpose the pixmap.
    const int32_t cols = popDimension(ds(f), "Pixmap.new cols");
    const int32_t rows = popDimension(ds(f), "Pixmap.new rows");
    // The element size given here has to match the four-byte words that Pixmap::make allocates, so
    // a change of pixel type must change both.
    ds(f).push(Value::of(makeStore(
        shapeBytes(rows, cols, sizeof(uint32_t)), [&] { return Pixmap::make(rows, cols); })));
}

// The last argument of each row is the selector its handler receives, and a null setter leaves the
// property without one. Only viewOrigin has a setter, which ends in the same Pixmap call as the
// setViewOrigin method.
constexpr MemberRow kPropertyRows[] = {
    propertyRow("image", "Any", pixmapProperty, nullptr, ImageProp),
    propertyRow("rows", "Int", pixmapProperty, nullptr, RowsProp),
    propertyRow("cols", "Int", pixmapProperty, nullptr, ColsProp),
    propertyRow("params", "BlitParams", pixmapProperty, nullptr, ParamsProp),
    propertyRow("viewOrigin", "Point", pixmapProperty, setViewOriginProperty, ViewOriginProp),
    methodRow("setViewOrigin", mapPoint, SetOrigin),
    methodRow("viewToWorld", mapPoint, ToWorld),
    methodRow("worldToView", mapPoint, ToView),
};

constexpr MemberRow kMethodRows[] = {
    methodRow("wrap", pixmapWrap),
    methodRow("clear", clearOrFill, 0),
    methodRow("fill", clearOrFill, 1),
};

constexpr MemberRow kReadBackRows[] = {
    methodRow("toMat2C", toMat2C),
    classMethodRow("new", pixmapNew),
};

} // namespace

Ref<Type> createPixmapType(std::string_view name) {
    auto t = pointerRecordType<Pixmap>(name);
    registerMembers(*t, kPropertyRows);
    registerItems(*t, "Color", kPixmapItemRows);
    registerMembers(*t, kMethodRows);
    // The blit members go in between fill and toMat2C, so merging kReadBackRows into kMethodRows
    // would change the order of registration.
    registerMembers(*t, pixmapBlitMembers());
    registerMembers(*t, kReadBackRows);
    applyImageMixin(*t);
    return t;
}

} // namespace orvek::graphics
