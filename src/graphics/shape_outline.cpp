// Convex outlines cut to a window: curves flattened where they pass near it, then clipped edge
// by edge.
#include "graphics/shape_outline.h"

#include <algorithm>
#include <cmath>

namespace orvek::graphics {

namespace {

// How far a flattened curve may stray from the true one, in pixels, as the rasteriser allows.
constexpr double kTolerance = 0.1;
// Curves are cut on a grid of this many steps per turn: finer than a double's angles.
constexpr int64_t kCurveSteps = int64_t {1} << 48;
// Halvings of a piece; past this a piece is narrower than a double tells apart.
constexpr int kMaxDepth = 100;

// Points of an ellipse turned by phi around its centre at the angles t0 + k·step: a full ellipse
// or an arc of one (t0 = 0, the grid of kCurveSteps a turn), or the vertices of a regular
// polygon (exact = true, a grid of its sides).
struct Curve {
    PointXY center;
    double rx = 0, ry = 0;
    double cosPhi = 1, sinPhi = 0;
    double t0 = 0, step = 0;
    // Grid steps in a whole turn.
    int64_t perTurn = kCurveSteps;
    // Whether only the grid's points lie on the outline (a polygon's vertices), so a piece is
    // never flat before it is one step long.
    bool exact = false;

    // The point of the unit circle at step k. On the curves' grid the angle is taken within its
    // quarter turn and from the nearer axis, so the points where a huge curve meets an axis
    // keep their precision and step perTurn is step 0 exactly.
    PointXY unit(int64_t k) const noexcept {
        const int64_t m = ((k % perTurn) + perTurn) % perTurn;
        if (exact) {
            const double t = t0 + static_cast<double>(m) * step;
            return {std::cos(t), std::sin(t)};
        }
        const int64_t quarter = perTurn / 4;
        const int64_t j = m % quarter;
        double c = 0, s = 0;
        if (2 * j <= quarter) {
            const double t = static_cast<double>(j) * step;
            c = std::cos(t), s = std::sin(t);
        } else {
            const double t = static_cast<double>(quarter - j) * step;
            c = std::sin(t), s = std::cos(t);
        }
        switch (m / quarter) {
        case 1:
            return {-s, c};
        case 2:
            return {-c, -s};
        case 3:
            return {s, -c};
        default:
            return {c, s};
        }
    }
    // A point of the unit circle's plane placed on the ellipse's.
    PointXY place(PointXY u) const noexcept {
        const double x = rx * u.x, y = ry * u.y;
        return {center.x + x * cosPhi - y * sinPhi, center.y + x * sinPhi + y * cosPhi};
    }
    PointXY at(int64_t k) const noexcept { return place(unit(k)); }
};

bool boxMeets(PointXY a, PointXY b, PointXY c, const ClipWindow& w) noexcept {
    return std::max({a.x, b.x, c.x}) >= w.x0 && std::min({a.x, b.x, c.x}) <= w.x1
        && std::max({a.y, b.y, c.y}) >= w.y0 && std::min({a.y, b.y, c.y}) <= w.y1;
}

// Appends the points of the curve after k0 up to k1 (less than half a turn apart). A piece
// lies within the triangle of its ends and the meeting point of their tangents: when that
// triangle misses the window, the chord stands for the piece, for the two differ only outside.
void addPiece(std::vector<PointXY>& out, const Curve& cv, int64_t k0, int64_t k1,
    const ClipWindow& w, int depth) {
    const PointXY u0 = cv.unit(k0), u1 = cv.unit(k1);
    const PointXY p1 = cv.place(u1);
    if (k1 - k0 <= 1 || depth >= kMaxDepth) return out.push_back(p1);
    const double half = std::abs(static_cast<double>(k1 - k0) * cv.step) / 2;
    // The tangents meet on the line from the centre through the chord's middle, 1/cos² of
    // the way; an affine map keeps both, so this holds on the ellipse too.
    const double reach = 1 / (std::cos(half) * std::cos(half));
    const PointXY apex = cv.place({(u0.x + u1.x) / 2 * reach, (u0.y + u1.y) / 2 * reach});
    if (!boxMeets(cv.place(u0), p1, apex, w)) return out.push_back(p1);
    // 1 − cos(half), in a form that keeps its value for the tiny angles of a huge radius.
    const double sag = 2 * std::pow(std::sin(half / 2), 2);
    if (!cv.exact && std::max(cv.rx, cv.ry) * sag <= kTolerance) return out.push_back(p1);
    const int64_t mid = k0 + (k1 - k0) / 2;
    addPiece(out, cv, k0, mid, w, depth + 1);
    addPiece(out, cv, mid, k1, w, depth + 1);
}

// Appends the curve from k0 to k1 in pieces of at most a quarter turn, its first point too.
void addCurve(
    std::vector<PointXY>& out, const Curve& cv, int64_t k0, int64_t k1, const ClipWindow& w) {
    out.push_back(cv.at(k0));
    const int64_t quarter = std::max<int64_t>(1, cv.perTurn / 4);
    for (int64_t k = k0; k < k1; k += quarter)
        addPiece(out, cv, k, std::min(k + quarter, k1), w, 0);
}

// One side of the window: the points on its inner side, with the crossings of the edges that
// pass it.
template <class Inside, class Cross>
std::vector<PointXY> clipSide(const std::vector<PointXY>& in, Inside inside, Cross cross) {
    std::vector<PointXY> out;
    for (size_t i = 0; i < in.size(); i++) {
        const PointXY& a = in[i];
        const PointXY& b = in[(i + 1) % in.size()];
        if (inside(a)) out.push_back(a);
        if (inside(a) != inside(b)) out.push_back(cross(a, b));
    }
    return out;
}

std::vector<PointXY> clipToWindow(std::vector<PointXY> pts, const ClipWindow& w) {
    auto atX = [](double x) {
        return [x](PointXY a, PointXY b) {
            return PointXY {x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)};
        };
    };
    auto atY = [](double y) {
        return [y](PointXY a, PointXY b) {
            return PointXY {a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y};
        };
    };
    pts = clipSide(
        pts, [&](PointXY p) { return p.x >= w.x0; }, atX(w.x0));
    pts = clipSide(
        pts, [&](PointXY p) { return p.x <= w.x1; }, atX(w.x1));
    pts = clipSide(
        pts, [&](PointXY p) { return p.y >= w.y0; }, atY(w.y0));
    pts = clipSide(
        pts, [&](PointXY p) { return p.y <= w.y1; }, atY(w.y1));
    return pts;
}

} // namespace

PointXY shapeExtent(const ShapeArgs& s) noexcept {
    const double t = s.degrees * kRadPerDeg;
    switch (s.kind) {
    case ShapeKind::Circle:
    case ShapeKind::Polygon:
        return {s.rx, s.rx};
    case ShapeKind::Ellipse: {
        const double cs = std::cos(t), sn = std::sin(t);
        return {std::sqrt(s.rx * s.rx * cs * cs + s.ry * s.ry * sn * sn),
            std::sqrt(s.rx * s.rx * sn * sn + s.ry * s.ry * cs * cs)};
    }
    case ShapeKind::Rect:
    case ShapeKind::RoundedRect: {
        // The corners (±w/2, ±h/2) turned: the extremes are the sums of the absolute terms.
        const double cs = std::abs(std::cos(t)), sn = std::abs(std::sin(t));
        return {s.w / 2 * cs + s.h / 2 * sn, s.w / 2 * sn + s.h / 2 * cs};
    }
    }
    return {};
}

std::vector<PointXY> clippedOutline(const ShapeArgs& s, PointXY c, const ClipWindow& w) {
    const double phi = s.kind == ShapeKind::Polygon ? 0 : s.degrees * kRadPerDeg;
    const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    std::vector<PointXY> pts;
    const double step = 2 * kPi / static_cast<double>(kCurveSteps);
    switch (s.kind) {
    case ShapeKind::Circle:
    case ShapeKind::Ellipse: {
        const double ry = s.kind == ShapeKind::Circle ? s.rx : s.ry;
        addCurve(pts, Curve {c, s.rx, ry, cosPhi, sinPhi, 0, step}, 0, kCurveSteps, w);
        pts.pop_back(); // the last point is the first again
        break;
    }
    case ShapeKind::Polygon: {
        // The vertices as the painter places them: the first at the top, or half a step
        // before it for an even count, so the figure stands on a side.
        const double stepDeg = 360.0 / s.sides;
        double a0 = s.degrees - 90;
        if (s.sides % 2 == 0) a0 += stepDeg / 2;
        const Curve cv {c, s.rx, s.rx, 1, 0, a0 * kRadPerDeg, stepDeg * kRadPerDeg, s.sides, true};
        addCurve(pts, cv, 0, s.sides, w);
        pts.pop_back();
        break;
    }
    case ShapeKind::Rect:
    case ShapeKind::RoundedRect: {
        const double r = s.kind == ShapeKind::Rect ? 0 : std::min({s.corner, s.w / 2, s.h / 2});
        // The corner arcs' centres in turn from the top right, whose arc runs from straight
        // up to the right, each a quarter turn on from the one before, as the painter's path
        // goes.
        const double hx = s.w / 2 - r, hy = s.h / 2 - r;
        const PointXY centres[] = {{hx, -hy}, {hx, hy}, {-hx, hy}, {-hx, -hy}};
        const int64_t quarter = kCurveSteps / 4;
        for (int i = 0; i < 4; i++) {
            const PointXY l = centres[i];
            const PointXY at {c.x + l.x * cosPhi - l.y * sinPhi, c.y + l.x * sinPhi + l.y * cosPhi};
            const Curve cv {at, r, r, cosPhi, sinPhi, 0, step};
            addCurve(pts, cv, (i - 1) * quarter, i * quarter, w);
        }
        break;
    }
    }
    return clipToWindow(std::move(pts), w);
}

} // namespace orvek::graphics
