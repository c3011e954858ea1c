// The language type PathBuilder: opening, adding and ending a painter's free-form path.
#include "graphics/graphics_types.h"
#include "graphics/member_support.h"
#include "graphics/path_builder.h"
#include "kernel/arg_checks.h"
#include "kernel/frame_stacks.h"
#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"
#include "types/scalar_types.h"

#include <cmath>
#include <initializer_list>

namespace orvek::graphics {

namespace {

// Turns the language's path calls into calls on PathBuilder. Each method finds its builder, takes
// the share lock, and for anything but a start needs an open path. Points and arcs are popped with
// the last argument first and checked to be finite before the builder sees them, so a refused
// element leaves the path and its bounds as they were. A path is used in the order start,
// elements, end, and only end draws.
PathBuilder& builderOf(const Value& v) {
    auto* b = v.as<PathBuilder>();
    if (!b) raiseTypeMismatch(PathBuilder::kTypeName, v);
    return *b;
}

void requireFiniteBuilderArgs(std::string_view member, std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v)) raisef("PathBuilder.%s: coordinates must be finite", member);
}

// The values index kMemberNames, so both lists must keep the same order. The names appear in the
// messages of requireOpen and the finite check.
enum Member : int32_t { StartPath, StartSolid, End, MoveTo, LineTo, BezierTo, Arc, EllArc };
constexpr std::string_view kMemberNames[]
    = {"startPath", "startSolid", "end", "moveTo", "lineTo", "bezierTo", "arc", "ellipticalArc"};

void openOrEnd(RunFrame&, const TypeObjPair& self, int32_t which) {
    PathBuilder& b = builderOf(self.obj);
    const ShareHold held(b.lock());
    if (which == StartPath) return b.start(PathBuilderMode::Path, "startPath");
    if (which == StartSolid) return b.start(PathBuilderMode::Solid, "startSolid");
    // Ending strokes or fills the pixmap and so needs the stores; starting merely empties the
    // context's path. If the painter is gone there are no stores to hold, and end raises the
    // error.
    const StoreHold drawn(b.drawnStores());
    b.end();
}

void toPoint(RunFrame& f, const TypeObjPair& self, int32_t which) {
    PathBuilder& b = builderOf(self.obj);
    const ShareHold held(b.lock());
    // Runs before the pops, so a path that was not started is reported ahead of a wrong argument.
    b.requireOpen(kMemberNames[which]);
    const PointXY p = popPoint(ds(f));
    if (which == BezierTo) {
        // The control point is the first argument and lies beneath the end point.
        const PointXY control = popPoint(ds(f));
        requireFiniteBuilderArgs(kMemberNames[which], {control.x, control.y, p.x, p.y});
        return b.bezierTo(control, p);
    }
    requireFiniteBuilderArgs(kMemberNames[which], {p.x, p.y});
    if (which == MoveTo) return b.moveTo(p);
    b.lineTo(p);
}

// Both arcs end with the start and end angles, so these are popped before the branch: the end
// angle first, then the start. What lies beneath differs, one radius for arc and two for
// ellipticalArc, with the centre at the bottom. Angles stay in degrees here; the builder converts
// them.
void arc(RunFrame& f, const TypeObjPair& self, int32_t which) {
    PathBuilder& b = builderOf(self.obj);
    const ShareHold held(b.lock());
    b.requireOpen(kMemberNames[which]);
    const double end = popNumber(ds(f));
    const double start = popNumber(ds(f));
    if (which == Arc) {
        const double r = popNumber(ds(f));
        const PointXY c = popPoint(ds(f));
        requireFiniteBuilderArgs("arc", {c.x, c.y, r, start, end});
        return b.arc(c, r, start, end);
    }
    // ry is the later argument and comes off before rx; swapping these lines would exchange the
    // axes.
    const double ry = popNumber(ds(f));
    const double rx = popNumber(ds(f));
    const PointXY c = popPoint(ds(f));
    requireFiniteBuilderArgs("ellipticalArc", {c.x, c.y, rx, ry, start, end});
    b.ellipticalArc(c, rx, ry, start, end);
}

// The third value tells the shared handler which member was called, and must be one that handler
// covers: toPoint, for example, treats anything but BezierTo and MoveTo as a line.
constexpr MemberRow kBuilderRows[] = {
    methodRow("startPath", openOrEnd, StartPath),
    methodRow("startSolid", openOrEnd, StartSolid),
    methodRow("end", openOrEnd, End),
    methodRow("moveTo", toPoint, MoveTo),
    methodRow("lineTo", toPoint, LineTo),
    methodRow("bezierTo", toPoint, BezierTo),
    methodRow("arc", arc, Arc),
    methodRow("ellipticalArc", arc, EllArc),
};

} // namespace

Ref<Type> createPathBuilderType(std::string_view name) {
    return withMembers(pointerRecordType<PathBuilder>(name), kBuilderRows);
}

} // namespace orvek::graphics
