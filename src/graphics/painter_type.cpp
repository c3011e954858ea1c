// The language type Painter: its pixmap and state records, the saved-state stack, pixels,
// shapes, lines, text, and the two constructors. Every number is checked to be finite before
// it reaches the context, whose error state would otherwise stop all later drawing.
#include "graphics/graphics_memory.h"
#include "graphics/graphics_types.h"
#include "graphics/member_support.h"
#include "graphics/painter_shapes.h"
#include "graphics/path_builder.h"
#include "kernel/arg_checks.h"
#include "kernel/frame_stacks.h"
#include "kernel/run_loop.h"
#include "kernel/store_room.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"
#include "types/scalar_types.h"

#include <cmath>
#include <initializer_list>

namespace orvek::graphics {

namespace {

// Bridges calls from the language to Painter. Methods find their painter with painterOf, take
// arguments off the frame's data stack with the last one first, check them, and then call the
// painter or the shared drawing functions. The painter's state is touched under its share lock;
// members that draw also hold drawnStores, taken after that lock and kept until the drawing is
// done. Several functions serve more than one member and tell them apart by the number their row
// in kPainterRows carries. The constructors have no receiver and push the new painter instead.
Painter& painterOf(const Value& v) {
    auto* p = v.as<Painter>();
    if (!p) raiseTypeMismatch(Painter::kTypeName, v);
    return *p;
}

// Takes a call's coordinates together, so a NaN in the last one is found before anything is drawn.
// The width of textWrap does not pass through here, because infinity is accepted there.
void requireFinitePainterArgs(std::string_view member, std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v)) raisef("Painter.%s: coordinates must be finite", member);
}

// These numbers reach painterProperty through the rows. BuilderProp has no case of its own there
// and is answered by the default branch, so a property added here without a case would return the
// path builder.
enum PainterProperty : int32_t { PixmapProp, StrokeProp, FillProp, FontProp, BuilderProp };

// Stroke, fill and font are read from the painter's current state record, while the pixmap and the
// path builder belong to the painter itself. The lock is held until the value has been made.
Value painterProperty(const Value& recv, int32_t which) {
    Painter& p = painterOf(recv);
    const ShareHold held(p.lock());
    switch (which) {
    case PixmapProp:
        return Value::of(p.pixmapRef());
    case StrokeProp:
        return Value::of(p.state().stroke);
    case FillProp:
        return Value::of(p.state().fill);
    case FontProp:
        return Value::of(p.state().font);
    default:
        return Value::ofObject(&p.pathBuilder());
    }
}

// All checks come before the lock and the bind, so a refused value leaves the present pixmap in
// place. Null is tested first to get its own message instead of the type one.
void setPixmap(const Value& recv, const Value& v, int32_t) {
    Painter& p = painterOf(recv);
    if (v.isNull()) raisef("Painter.pixmap: pixmap must not be nil");
    auto* pm = v.as<Pixmap>();
    if (!pm) raisef("Painter.pixmap: want Pixmap, got %T", v);
    // Rows come first, then columns: a pixmap 100 wide and 50 high is checked as 50, 100. The
    // constructors use the same order.
    requireRasterSides("Painter.pixmap", pm->rows(), pm->cols());
    const ShareHold held(p.lock());
    p.bind(Ref<Pixmap>(pm));
}

enum Simple : int32_t { Clear, Push, Pop };

void simple(RunFrame&, const TypeObjPair& self, int32_t which) {
    Painter& p = painterOf(self.obj);
    const ShareHold held(p.lock());
    if (which == Clear) {
        // Clearing writes pixels, so it needs the stores as well as the share lock; push and pop
        // take the share lock alone. The hold lasts until p.clear() has returned.
        const StoreHold drawn(p.drawnStores());
        return p.clear();
    }
    if (which == Push) return p.push();
    p.pop();
}

// Serves pixel (0) and pixelC (1). The point lies on top of the stack, so a colour argument can be
// popped only after it.
void pixel(RunFrame& f, const TypeObjPair& self, int32_t withColor) {
    Painter& p = painterOf(self.obj);
    const PointXY pt = popPoint(ds(f));
    const ShareHold held(p.lock());
    ColorFields c = p.state().stroke->color;
    if (withColor) c = colorFieldsOf(ds(f).pop());
    requireFinitePainterArgs(withColor ? "pixelC" : "pixel", {pt.x, pt.y});
    const StoreHold drawn(p.drawnStores());
    // A colour given by the caller is drawn even if the stroke draws nothing. Plain pixel with
    // such a stroke leaves the pixmap alone, though its point has still been checked.
    if (withColor || p.state().stroke->draws()) p.pixel(pt, c);
}

void line(RunFrame& f, const TypeObjPair& self, int32_t) {
    Painter& p = painterOf(self.obj);
    const ShareHold held(p.lock());
    // Asked before the arguments are popped, so a painter that is not ready is reported ahead of
    // any bad argument.
    p.requireReady("line");
    const PointXY to = popPoint(ds(f));
    const PointXY from = popPoint(ds(f));
    requireFinitePainterArgs("line", {from.x, from.y, to.x, to.y});
    const StoreHold drawn(p.drawnStores());
    drawLine(p, from, to);
}

// The order matters twice: the values index kShapeNames, and each rotated shape directly follows
// its unrotated one because shape() steps back by one to find the plain name. The circle has no
// rotated form.
enum PainterShape : int32_t {
    CircleShape,
    EllipseShape,
    EllipseRotShape,
    RectShape,
    RectRotShape,
    RoundedRectShape,
    RoundedRectRotShape,
    PolygonShape,
    PolygonRotShape
};
constexpr std::string_view kShapeNames[] = {"circle", "ellipse", "ellipseRot", "rect", "rectRot",
    "roundedRect", "roundedRectRot", "regularPolygon", "regularPolygonRot"};

// Decides whether an angle is popped first. A rotated shape left out here would have its angle
// taken for one of its own arguments.
bool isRotated(int32_t which) {
    return which == EllipseRotShape || which == RectRotShape || which == RoundedRectRotShape
        || which == PolygonRotShape;
}

// Pops the shape's own arguments (everything beneath the angle) into s.
void popShapeArgs(ValueStack& s, int32_t which, ShapeArgs& shape) {
    // Arguments come off in reverse: roundedRect is called with centre, size and corner, so the
    // corner is popped first and the centre last.
    switch (which) {
    case CircleShape:
        shape.kind = ShapeKind::Circle;
        // Circle and polygon keep their single radius in rx; ry stays at its initial value.
        shape.rx = popNumber(s);
        break;
    case EllipseShape:
    case EllipseRotShape:
        shape.kind = ShapeKind::Ellipse;
        shape.ry = popNumber(s);
        shape.rx = popNumber(s);
        break;
    case RectShape:
    case RectRotShape:
    case RoundedRectShape:
    case RoundedRectRotShape: {
        const bool rounded = which == RoundedRectShape || which == RoundedRectRotShape;
        shape.kind = rounded ? ShapeKind::RoundedRect : ShapeKind::Rect;
        // A plain rectangle has no corner argument, so the field keeps its initial value, which
        // checkShape reads for both kinds.
        if (rounded) shape.corner = popNumber(s);
        const SizeWH wh = popSize(s);
        shape.w = wh.w;
        shape.h = wh.h;
        break;
    }
    default:
        shape.kind = ShapeKind::Polygon;
        shape.rx = popNumber(s);
        break;
    }
    shape.center = popPoint(s);
    // The number of sides is the polygon's first argument and so lies beneath the centre. It must
    // be an Int; other numbers are not converted.
    if (shape.kind == ShapeKind::Polygon) {
        const Value sides = s.pop();
        if (!sides.isInt()) raiseTypeMismatch("Int", sides);
        shape.sides = sides.asInt();
    }
}

// Tests every measure for being finite, whatever the kind, so fields a shape does not use must
// hold finite initial values. This has to precede the range tests: NaN < 0 is false, and a NaN
// radius would pass them. Zero radii and sizes are accepted.
void checkShape(std::string_view name, const ShapeArgs& s) {
    requireFinitePainterArgs(
        name, {s.center.x, s.center.y, s.rx, s.ry, s.w, s.h, s.corner, s.degrees});
    switch (s.kind) {
    case ShapeKind::Circle:
        if (s.rx < 0) raisef("Painter.circle: radius must be >= 0, got %v", s.rx);
        return;
    case ShapeKind::Ellipse:
        if (s.rx < 0 || s.ry < 0)
            raisef("Painter.ellipse: radii must be >= 0, got rx=%v ry=%v", s.rx, s.ry);
        return;
    case ShapeKind::Rect:
    case ShapeKind::RoundedRect:
        if (s.w < 0 || s.h < 0)
            raisef("Painter.%s: size must be non-negative, got %s", name, sizeText({s.w, s.h}));
        if (s.corner < 0) raisef("Painter.%s: radius must be >= 0, got %v", name, s.corner);
        return;
    case ShapeKind::Polygon:
        if (s.sides < 3) raisef("Painter.regularPolygon: sides must be >= 3, got %d", s.sides);
        if (s.rx < 0) raisef("Painter.regularPolygon: radius must be >= 0, got %v", s.rx);
        return;
    }
}

void shape(RunFrame& f, const TypeObjPair& self, int32_t which) {
    Painter& p = painterOf(self.obj);
    const ShareHold held(p.lock());
    p.requireReady(kShapeNames[which]);
    ShapeArgs shape;
    if (isRotated(which)) shape.degrees = popNumber(ds(f));
    popShapeArgs(ds(f), which, shape);
    // An angle of exactly 0 is the unrotated member, whose name the messages then carry.
    const int32_t named = isRotated(which) && shape.degrees == 0 ? which - 1 : which;
    // For rectRot with angle 0, which is 4 and named is 3, so a negative size is reported as
    // Painter.rect. With angle 30 the message says Painter.rectRot.
    checkShape(kShapeNames[named], shape);
    // Taken after the checks, so a refused shape never holds the stores.
    const StoreHold drawn(p.drawnStores());
    drawShape(p, shape, &f);
}

// Arguments are popped and checked before any lock is taken. For plain text the width stays empty
// and is passed on that way. The width test is written as a negated comparison so that NaN is
// refused along with zero and negatives.
void text(RunFrame& f, const TypeObjPair& self, int32_t wrapped) {
    Painter& p = painterOf(self.obj);
    std::optional<double> width;
    if (wrapped) width = popNumber(ds(f));
    const PointXY at = popPoint(ds(f));
    const Value s = ds(f).pop();
    if (!s.isStr()) raiseTypeMismatch("String", s);
    const std::string_view name = wrapped ? "textWrap" : "text";
    requireFinitePainterArgs(name, {at.x, at.y});
    // An infinite width is positive: every line of the text fits it whole.
    if (width && !(*width > 0)) raisef("Painter.textWrap: width must be positive, got %v", *width);
    const ShareHold held(p.lock());
    const StoreHold drawn(p.drawnStores());
    drawText(p, s.asStr(), at, width);
}

void painterNew(RunFrame& f, const TypeObjPair&, int32_t) {
    const SizeWH s = popSize(ds(f));
    const int32_t w = requireIntegralDim("Painter.new width", s.w);
    const int32_t h = requireIntegralDim("Painter.new height", s.h);
    if (w <= 0 || h <= 0) raisef("Painter.new: size must be positive, got %s", sizeText(s));
    requireRasterSides("Painter.new", h, w);
    // makeStore gets the size of the pixels, counted at four bytes each, together with the
    // function that makes the pixmap.
    ds(f).push(Value::of(Painter::make(
        makeStore(shapeBytes(h, w, sizeof(uint32_t)), [&] { return Pixmap::make(h, w); }))));
}

// The painter is handed a reference to the caller's pixmap, not a new one.
void painterNewWithPixmap(RunFrame& f, const TypeObjPair&, int32_t) {
    const Value v = ds(f).pop();
    auto* pm = v.as<Pixmap>();
    if (!pm) raiseArgMismatch("Painter.newWithPixmap", "Pixmap", v);
    // The rasteriser draws nothing on a side past its limit: such a pixmap is refused as
    // Painter.new refuses its size.
    requireRasterSides("Painter.newWithPixmap", pm->rows(), pm->cols());
    ds(f).push(Value::of(Painter::make(Ref<Pixmap>(pm))));
}

// The last value of a row is what its handler receives as which, withColor or wrapped. Shape names
// here must agree with kShapeNames, which supplies the names in error messages. Only pixmap has a
// setter.
constexpr MemberRow kPainterRows[] = {
    propertyRow("pixmap", "Pixmap", painterProperty, setPixmap, PixmapProp),
    propertyRow("stroke", "Stroke", painterProperty, nullptr, StrokeProp),
    propertyRow("fill", "Fill", painterProperty, nullptr, FillProp),
    propertyRow("font", "Font", painterProperty, nullptr, FontProp),
    propertyRow("pathBuilder", "PathBuilder", painterProperty, nullptr, BuilderProp),
    methodRow("clear", simple, Clear),
    methodRow("push", simple, Push),
    methodRow("pop", simple, Pop),
    methodRow("pixel", pixel, 0),
    methodRow("pixelC", pixel, 1),
    methodRow("line", line),
    methodRow("circle", shape, CircleShape),
    methodRow("ellipse", shape, EllipseShape),
    methodRow("ellipseRot", shape, EllipseRotShape),
    methodRow("rect", shape, RectShape),
    methodRow("rectRot", shape, RectRotShape),
    methodRow("roundedRect", shape, RoundedRectShape),
    methodRow("roundedRectRot", shape, RoundedRectRotShape),
    methodRow("regularPolygon", shape, PolygonShape),
    methodRow("regularPolygonRot", shape, PolygonRotShape),
    methodRow("text", text, 0),
    methodRow("textWrap", text, 1),
    classMethodRow("new", painterNew),
    classMethodRow("newWithPixmap", painterNewWithPixmap),
};

} // namespace

Ref<Type> createPainterType(std::string_view name) {
    return withMembers(pointerRecordType<Painter>(name), kPainterRows);
}

} // namespace orvek::graphics
