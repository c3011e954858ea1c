// The stroke record: checked setters that write the context only while the record is current,
// and the dash lengths of each line style.
#include "graphics/stroke.h"

#include "graphics/painter.h"
#include "kernel/builtin_catalog.h"

#include <cmath>
#include <utility>

namespace orvek::graphics {

Stroke::Stroke(Painter* p, std::shared_ptr<ShareLock> lock) noexcept
    : SharesLock(std::move(lock))
    , painter(p)
    , color(webColorFields(0)) { }

// The copy takes the same lock object, so one hold covers both records. The fields are set
// directly, which skips the setters' checks and touches no context.
Ref<Stroke> Stroke::copy() const {
    auto s = makeRef<Stroke>(painter, sharedLock());
    s->color = color;
    s->width_ = width_;
    s->cap_ = cap_;
    s->join_ = join_;
    s->style_ = style_;
    return s;
}

Type* Stroke::orvekType() const {
    return builtinType(BuiltinType::Stroke);
}

cairo_t* Stroke::liveContext() const noexcept {
    return painter && painter->isCurrent(this) ? painter->context() : nullptr;
}

// The test !(w > 0) also catches NaN, for which every comparison is false. Both checks come before
// the first write, so a refused width changes nothing.
void Stroke::setLineWidth(float w) {
    // An infinity would pass no drawing check later, so it fails here too, told as such.
    if (!(w > 0)) raisef("Stroke.lineWidth: must be positive, got %v", static_cast<double>(w));
    if (std::isinf(w)) raisef("Stroke.lineWidth: must be finite, got %v", static_cast<double>(w));
    if (static_cast<double>(w) == width_) return;
    width_ = static_cast<double>(w);
    if (cairo_t* cr = liveContext()) {
        cairo_set_line_width(cr, width_);
        // Dash lengths are multiples of the width, so a new width needs them written again: with
        // "dot", going from 1 to 2 turns {1, 3.5} into {2, 7}.
        const auto d = dashes();
        cairo_set_dash(cr, d.data(), static_cast<int>(d.size()), 0);
    }
}

void Stroke::setLineCap(const std::string& cap) {
    // The name is looked up before anything is stored, so an unknown one raises with cap_ and the
    // context untouched.
    const cairo_line_cap_t c = rasterCap(cap);
    if (cap == cap_) return;
    cap_ = cap;
    if (cairo_t* cr = liveContext()) cairo_set_line_cap(cr, c);
}

void Stroke::setLineJoin(const std::string& join) {
    const cairo_line_join_t j = rasterJoin(join);
    if (join == join_) return;
    join_ = join;
    if (cairo_t* cr = liveContext()) cairo_set_line_join(cr, j);
}

void Stroke::setLineStyle(const std::string& style) {
    if (style != "none" && style != "solid" && style != "dot" && style != "dash"
        && style != "dotDash")
        raisef("Stroke.lineStyle: unknown %q", style);
    if (style == style_) return;
    style_ = style;
    if (cairo_t* cr = liveContext()) {
        const auto d = dashes();
        cairo_set_dash(cr, d.data(), static_cast<int>(d.size()), 0);
    }
}

// At width 2, "dotDash" gives {8, 8, 2, 8}: dash, gap, dot, gap. Both "solid" and "none" give an
// empty list, and a count of zero turns dashing off in cairo; whether to draw at all is told by
// draws().
std::vector<double> Stroke::dashes() const {
    const double w = width_;
    if (style_ == "dot") return {w, 3.5 * w};
    if (style_ == "dash") return {4 * w, 3.5 * w};
    if (style_ == "dotDash") return {4 * w, 4 * w, w, 4 * w};
    return {};
}

// Everything is written without comparing, since the context may hold another record's settings.
// The lookups cannot raise here: cap_ and join_ hold either their default or a name that its
// setter has already looked up.
void Stroke::writeInto(cairo_t* cr) const {
    cairo_set_line_width(cr, width_);
    cairo_set_line_cap(cr, rasterCap(cap_));
    cairo_set_line_join(cr, rasterJoin(join_));
    const auto d = dashes();
    cairo_set_dash(cr, d.data(), static_cast<int>(d.size()), 0);
}

cairo_line_cap_t rasterCap(const std::string& cap) {
    if (cap == "round") return CAIRO_LINE_CAP_ROUND;
    if (cap == "butt") return CAIRO_LINE_CAP_BUTT;
    if (cap == "square") return CAIRO_LINE_CAP_SQUARE;
    raisef("LineCap: unknown %q", cap);
}

// Only two joins are known, so "miter", though cairo has it, is refused.
cairo_line_join_t rasterJoin(const std::string& join) {
    if (join == "round") return CAIRO_LINE_JOIN_ROUND;
    if (join == "bevel") return CAIRO_LINE_JOIN_BEVEL;
    raisef("LineJoin: unknown %q", join);
}

} // namespace orvek::graphics
