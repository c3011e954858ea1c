// The language types Stroke and Fill: the state records' checked properties and the fill's
// gradient methods. Values arrive already coerced by the property's type; each setter still
// requires exactly that type, so a null that passed the coercion is refused.
#include "graphics/fill.h"
#include "graphics/graphics_types.h"
#include "graphics/member_support.h"
#include "graphics/painter.h"
#include "graphics/style_value.h"
#include "kernel/arg_checks.h"
#include "kernel/frame_stacks.h"
#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"
#include "types/scalar_types.h"

#include <cmath>
#include <numbers>

namespace orvek::graphics {

namespace {

// These numbers travel through the rows of kStrokeRows into strokeGet and strokeSet as which. Both
// handle SStyle in their default branch, so a field added here without a case of its own would be
// treated as the line style.
enum StrokeField : int32_t { SColor, SWidth, SCap, SJoin, SStyle };

Value strokeGet(const Value& recv, int32_t which) {
    const Stroke& s = recordOf<Stroke>(recv);
    const ShareHold held(s.lock());
    switch (which) {
    case SColor:
        return colorValue(s.color);
    case SWidth:
        // Narrowing loses nothing: the width is either the default 1 or a float that setLineWidth
        // widened.
        return Value::ofFloat(static_cast<float>(s.lineWidth()));
    case SCap:
        return styleValue(StyleKind::LineCap, s.lineCap());
    case SJoin:
        return styleValue(StyleKind::LineJoin, s.lineJoin());
    default:
        return styleValue(StyleKind::LineStyle, s.lineStyle());
    }
}

// The lock is held over both the conversion of v and the write, and is let go by held's destructor
// also when one of them raises.
void strokeSet(const Value& recv, const Value& v, int32_t which) {
    Stroke& s = recordOf<Stroke>(recv);
    const ShareHold held(s.lock());
    switch (which) {
    case SColor:
        // The colour is converted in full before it is assigned, so a refused value leaves the old
        // one. Unlike the other properties it is stored straight into the record, with no write to
        // the context here.
        s.color = colorFieldsOf(v);
        return;
    case SWidth:
        return s.setLineWidth(floatOf(v));
    case SCap:
        return s.setLineCap(styleTextOf(StyleKind::LineCap, v));
    case SJoin:
        return s.setLineJoin(styleTextOf(StyleKind::LineJoin, v));
    default:
        return s.setLineStyle(styleTextOf(StyleKind::LineStyle, v));
    }
}

constexpr MemberRow kStrokeRows[] = {
    propertyRow("color", "Color", strokeGet, strokeSet, SColor),
    propertyRow("lineWidth", "Float", strokeGet, strokeSet, SWidth),
    propertyRow("lineCap", "LineCap", strokeGet, strokeSet, SCap),
    propertyRow("lineJoin", "LineJoin", strokeGet, strokeSet, SJoin),
    propertyRow("lineStyle", "LineStyle", strokeGet, strokeSet, SStyle),
};

// As with the stroke's fields, the last one, FZoom, is served by the default branches of fillGet
// and fillSet.
enum FillField : int32_t { FColor, FColor2, FStyle, FChecker, FTile, FZoom };

Value fillGet(const Value& recv, int32_t which) {
    const Fill& f = recordOf<Fill>(recv);
    const ShareHold held(f.lock());
    switch (which) {
    case FColor:
        return colorValue(f.color);
    case FColor2:
        return colorValue(f.color2);
    case FStyle:
        return styleValue(StyleKind::FillStyle, f.style());
    case FChecker:
        return Value::ofInt(f.checkerSize());
    case FTile:
        return f.tileImage();
    default:
        return Value::ofFloat(static_cast<float>(f.tileZoom()));
    }
}

void fillSet(const Value& recv, const Value& v, int32_t which) {
    Fill& f = recordOf<Fill>(recv);
    const ShareHold held(f.lock());
    switch (which) {
    case FColor:
        f.color = colorFieldsOf(v);
        return;
    case FColor2:
        f.color2 = colorFieldsOf(v);
        return;
    case FStyle:
        return f.setStyle(styleTextOf(StyleKind::FillStyle, v));
    case FChecker:
        // The check has to come before asInt, so that a null or another type is refused with a
        // type error and never read as an integer.
        if (!v.isInt()) raiseTypeMismatch("Int", v);
        return f.setCheckerSize(v.asInt());
    case FTile:
        return f.setTileImage(v);
    default:
        return f.setTileZoom(floatOf(v));
    }
}

// Refuses NaN and both infinities in either coordinate. The callers run it before they touch the
// fill, so a refused call leaves the gradient as it was, though its arguments are already off the
// stack.
void requireFinitePoints(std::string_view member, std::initializer_list<PointXY> pts) {
    for (const PointXY& p : pts)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            raisef("Fill.%s: coordinates must be finite", member);
}

enum Gradient : int32_t { FromTo, FromRect, Degrees, Dir };

// One function serves the four gradient methods, told apart by which. Arguments come from the
// frame's value stack, last one first, and each form is reduced to either two points or a
// direction.
void gradient(RunFrame& fr, const TypeObjPair& self, int32_t which) {
    Fill& f = recordOf<Fill>(self.obj);
    const ShareHold held(f.lock());
    ValueStack& s = ds(fr);
    if (which == FromTo) {
        // The end point was pushed last and so is popped first. The two pops stay separate
        // statements because their order decides which point is which.
        const PointXY to = popPoint(s);
        const PointXY from = popPoint(s);
        requireFinitePoints("setGradientFromTo", {from, to});
        return f.setGradientFromTo(from, to);
    }
    if (which == FromRect) {
        const Value v = s.pop();
        const auto* r = v.as<Rect>();
        if (!r) raiseTypeMismatch(Rect::kTypeName, v);
        // The gradient runs from the top left corner to the opposite one: a corner at (10, 20)
        // with an extent of 30 by 40 ends at (40, 60). The sum is checked rather than the extent,
        // so one that overflows to infinity is refused too.
        const PointXY to {r->topLeft.x + r->extent.w, r->topLeft.y + r->extent.h};
        requireFinitePoints("setGradientRect", {r->topLeft, to});
        return f.setGradientFromTo(r->topLeft, to);
    }
    if (which == Degrees) {
        const double t = static_cast<double>(checkCoerceNumericToFloat(s.pop()));
        // The angle is passed as the x of a point to reuse the check, and it is checked before the
        // cosine and sine, which would turn an infinity into NaN.
        requireFinitePoints("setGradientDegrees", {{t, 0}});
        const double rad = t * std::numbers::pi / 180;
        // The angle becomes a unit vector: 0 gives (1, 0), and 90 gives (0, 1) up to rounding.
        return f.setGradientDir({std::cos(rad), std::sin(rad)});
    }
    // What remains is Dir. The vector is passed on with the length it came with, and a zero vector
    // passes the check above as well.
    const PointXY d = popPoint(s);
    requireFinitePoints("setGradientDir", {d});
    f.setGradientDir(d);
}

// The third argument of a method row and the last of a property row must come from the enum its
// function switches on; the enums overlap in value, so a mix-up would compile and pick the wrong
// member.
constexpr MemberRow kFillRows[] = {
    propertyRow("color", "Color", fillGet, fillSet, FColor),
    propertyRow("color2", "Color", fillGet, fillSet, FColor2),
    propertyRow("style", "FillStyle", fillGet, fillSet, FStyle),
    propertyRow("checkerSize", "Int", fillGet, fillSet, FChecker),
    propertyRow("tileImage", "Any", fillGet, fillSet, FTile),
    propertyRow("tileZoom", "Float", fillGet, fillSet, FZoom),
    methodRow("setGradientFromTo", gradient, FromTo),
    methodRow("setGradientRect", gradient, FromRect),
    methodRow("setGradientDegrees", gradient, Degrees),
    methodRow("setGradientDir", gradient, Dir),
};

} // namespace

Ref<Type> createStrokeType(std::string_view name) {
    return withMembers(pointerRecordType<Stroke>(name), kStrokeRows);
}

Ref<Type> createFillType(std::string_view name) {
    return withMembers(pointerRecordType<Fill>(name), kFillRows);
}

} // namespace orvek::graphics
