// The painter's context over the pixmap's words, its saved states and the fill-then-stroke
// step every shape ends with.
#include "graphics/painter.h"

#include "graphics/path_builder.h"
#include "kernel/builtin_catalog.h"

#include <cmath>
#include <limits>
#include <memory>

namespace orvek::graphics {

namespace {

// Draws with cairo straight into a pixmap's own pixel memory, so cairo's output and direct pixel
// writes share the same words. A shape arrives as a path in the context; the closing step fills
// it, strokes it and replaces the context if cairo has failed. The stroke, fill and font records
// form a state that push copies and pop brings back, alongside cairo's own saves. Stroke and font
// settings also live in the context, so they are written again whenever one is opened or restored.
constexpr int32_t kStackDepth = 64;
constexpr int32_t kStackRoom = 32;

// Limits are half the Int range, so the difference of two results still fits: 1073741823 -
// (-1073741824) is 2147483647. NaN is caught first because clamp would pass it through and
// converting it to an integer is undefined.
int32_t clampToInt(double v) noexcept {
    constexpr double kLo = std::numeric_limits<int32_t>::min() / 2;
    constexpr double kHi = std::numeric_limits<int32_t>::max() / 2;
    if (std::isnan(v)) return 0;
    return static_cast<int32_t>(std::clamp(v, kLo, kHi));
}

} // namespace

// Rounds outwards so partly covered pixels count: x from 1.2 to 3.5 gives 1 to 4, which is pixels
// 1, 2 and 3 with the maximum exclusive.
ImageRect pixelBox(double x0, double y0, double x1, double y1) noexcept {
    return {{clampToInt(std::floor(x0)), clampToInt(std::floor(y0))},
        {clampToInt(std::ceil(x1)), clampToInt(std::ceil(y1))}};
}

// Only the lock exists after this; make supplies the pixmap, context, records and builder that the
// other members use without testing.
Painter::Painter()
    : SharesLock(std::make_shared<ShareLock>()) { }

// The order matters: the context needs the pixmap, and the stroke and font need the context to
// write into. The fill is not written, as it is applied when a path is filled.
Ref<Painter> Painter::make(Ref<Pixmap> pixmap) {
    Ref<Painter> p(new Painter());
    p->pixmap_ = std::move(pixmap);
    p->openContext();
    p->state_ = makeRef<PainterState>();
    p->state_->stroke = makeRef<Stroke>(p.get(), p->sharedLock());
    p->state_->stroke->writeInto(p->cr_);
    p->state_->fill = makeRef<Fill>(p.get(), p->sharedLock());
    p->state_->font = makeRef<Font>(p.get(), p->sharedLock());
    p->state_->font->writeInto(p->cr_);
    p->builder_ = makeRef<PathBuilder>(p.get(), p->sharedLock());
    return p;
}

// A record another pip holds may be in a member that writes through its pointer back to the
// painter: the pointers are cleared once it is done, waited for steadily, since a destructor
// cannot raise.
Painter::~Painter() {
    const SteadyShareHold held(lock());
    // The parts are tested because a painter whose make stopped half-way is destroyed too, with
    // some of them still null.
    if (state_) detach(*state_);
    if (stack_)
        for (int32_t i = 0; i < stack_->len(); i++)
            detach(*stack_->get(i));
    if (builder_) builder_->detach();
    // The pixmap is released only after this body ends, so the pixels are still there while the
    // surface over them is closed.
    closeContext();
}

void Painter::detach(PainterState& s) noexcept {
    if (s.stroke) s.stroke->painter = nullptr;
    if (s.fill) s.fill->painter = nullptr;
    if (s.font) s.font->painter = nullptr;
}

Type* Painter::orvekType() const {
    return builtinType(BuiltinType::Painter);
}

void Painter::openContext() {
    RgbaImage& img = pixmap_->image();
    if (img.width() > 0 && img.height() > 0) {
        // Cairo keeps this pointer and does not copy the pixels, so the surface must be closed
        // before the pixmap goes. A row is four bytes a pixel: 100 pixels wide gives a stride of
        // 400.
        auto* data = reinterpret_cast<unsigned char*>(img.pixels().data());
        surface_ = cairo_image_surface_create_for_data(
            data, CAIRO_FORMAT_ARGB32, img.width(), img.height(), img.width() * 4);
    } else {
        // An empty image gets a surface of cairo's own, so cr_ is still a working context and
        // callers need no special case.
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0);
    }
    // Drawing coordinates are the image's own, whatever corner its bounds start at.
    cairo_surface_set_device_offset(surface_, -img.bounds.min.x, -img.bounds.min.y);
    cr_ = cairo_create(surface_);
    // With hinting off, glyph outlines and advances are not snapped to whole pixels, so measured
    // text widths can be fractional. The context copies the options, which are freed at once.
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr_, opts);
    cairo_font_options_destroy(opts);
    contextSaves_ = 0;
}

// Finishing the surface ends cairo's use of the pixels even if something else still holds a
// reference to it. The pointers are nulled so that a second call does nothing.
void Painter::closeContext() noexcept {
    if (cr_) cairo_destroy(cr_);
    if (surface_) {
        cairo_surface_finish(surface_);
        cairo_surface_destroy(surface_);
    }
    cr_ = nullptr;
    surface_ = nullptr;
}

void Painter::bind(Ref<Pixmap> pixmap) {
    // Closed before pixmap_ is replaced, since the assignment may free the pixels the old surface
    // points at.
    closeContext();
    pixmap_ = std::move(pixmap);
    openContext();
    state_->stroke->writeInto(cr_);
    state_->font->writeInto(cr_);
    builder_->reset();
}

void Painter::recoverContext() {
    // A cairo error stays with its context and turns later drawing into nothing, so the context is
    // replaced. Its saves are lost with it: after two pushes, both pops still bring back their
    // records but skip cairo_restore.
    if (cairo_status(cr_) == CAIRO_STATUS_SUCCESS) return;
    closeContext();
    openContext();
    state_->stroke->writeInto(cr_);
    state_->font->writeInto(cr_);
    builder_->reset();
}

// Compares identity, so a record saved by push is not current again until its pop.
bool Painter::isCurrent(const Object* record) const noexcept {
    return record == state_->stroke.get() || record == state_->fill.get()
        || record == state_->font.get();
}

StoreLocks Painter::drawnStores() const noexcept {
    const Fill& f = *state_->fill;
    return {&pixmap_->storeLock(), f.style() == "tile" ? storeLockOf(f.tileImage()) : nullptr};
}

void Painter::requireReady(std::string_view member) const {
    if (builder_->mode() != PathBuilderMode::Ready)
        raisef("Painter.%s: pathBuilder is %s (call end first)", member,
            pathBuilderModeText(builder_->mode()));
}

void Painter::push() {
    requireReady("push");
    if (!stack_) stack_.emplace("Painter.stack", kStackDepth, kStackRoom);
    // Tested before anything is copied, so an overflow leaves the state, the stack and the context
    // as they were.
    if (stack_->len() >= stack_->maxSize()) raiseStackOverflow(stack_->name());
    auto next = makeRef<PainterState>();
    next->stroke = state_->stroke->copy();
    next->fill = state_->fill->copy();
    next->font = state_->font->copy();
    // The original records go on the stack and the copies become current, so a record fetched
    // before the push now belongs to the saved state. The context is saved last, keeping
    // contextSaves_ in step if an earlier step raises.
    stack_->push(state_);
    state_ = std::move(next);
    cairo_save(cr_);
    contextSaves_++;
}

void Painter::pop() {
    requireReady("pop");
    if (!stack_ || stack_->empty()) raisef("Painter.pop: no saved state");
    // A program may still hold records of the dropped state; clearing their pointers stops them
    // from reaching this painter.
    detach(*state_);
    state_ = stack_->pop();
    if (contextSaves_ > 0) {
        cairo_restore(cr_);
        contextSaves_--;
    }
    // The restored records may have been changed while saved, and after a rebind the context
    // holds no save to restore: either way their settings are written again.
    state_->stroke->writeInto(cr_);
    state_->font->writeInto(cr_);
}

void Painter::clear() {
    // Cairo requires a flush before its pixels are changed directly and a dirty mark afterwards,
    // or it may work from stale contents.
    cairo_surface_flush(surface_);
    pixmap_->fill(ColorFields {});
    cairo_surface_mark_dirty(surface_);
}

void Painter::pixel(PointXY world, const ColorFields& c) noexcept {
    const PointXY p = mapPt(world);
    const int32_t x = roundToInt(p.x);
    const int32_t y = roundToInt(p.y);
    RgbaImage& img = pixmap_->image();
    const ImageRect& b = img.bounds;
    if (x < b.min.x || x >= b.max.x || y < b.min.y || y >= b.max.y) return;
    cairo_surface_flush(surface_);
    // The index counts from the corner of the bounds: with a minimum of (10, 20) and a width of
    // 100, the point (12, 21) is word 1 * 100 + 2 = 102.
    const auto i = static_cast<size_t>(y - b.min.y) * static_cast<size_t>(img.width())
        + static_cast<size_t>(x - b.min.x);
    img.pixels()[i] = packPixel(c);
    cairo_surface_mark_dirty(surface_);
}

void Painter::setSourceColor(const ColorFields& c) noexcept {
    cairo_set_source_rgba(cr_, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

void Painter::fillThenStroke(const ImageRect& box) {
    const bool filling = state_->fill->style() != "none";
    const bool stroking = state_->stroke->draws();
    // The path is dropped even when nothing is drawn, or it would be joined to the next one.
    if (!filling && !stroking) return cairo_new_path(cr_);
    // The stroke below needs the path still in place, so fillPath is told whether one follows.
    if (filling) state_->fill->fillPath(cr_, box, stroking);
    if (stroking) {
        setSourceColor(state_->stroke->color);
        cairo_stroke(cr_);
    }
    recoverContext();
}

void Painter::strokeOnly() {
    if (!state_->stroke->draws()) return cairo_new_path(cr_);
    setSourceColor(state_->stroke->color);
    // Stroking also clears the path, so both ways out leave the context without one.
    cairo_stroke(cr_);
    recoverContext();
}

} // namespace orvek::graphics
