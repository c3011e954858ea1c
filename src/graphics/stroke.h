// How a painter draws outlines: colour, width, cap, join and line style, whose value also picks
// the dash pattern. Width, cap, join and dashes go into the painter's context as they change.
#pragma once

#include "graphics/color.h"
#include "graphics/share_lock.h"

#include <cairo.h>
#include <memory>
#include <string>
#include <vector>

namespace orvek::graphics {

class Painter;

class Stroke final : public Object, public SharesLock {
public:
    // A record of the painter p, holding its lock.
    Stroke(Painter* p, std::shared_ptr<ShareLock> lock) noexcept;
    // A copy for a saved state: the same painter and settings.
    Ref<Stroke> copy() const;

    // The painter whose context the record writes; null once the painter is gone, when the
    // record only keeps its settings.
    Painter* painter = nullptr;
    ColorFields color;

    double lineWidth() const noexcept { return width_; }
    const std::string& lineCap() const noexcept { return cap_; }
    const std::string& lineJoin() const noexcept { return join_; }
    const std::string& lineStyle() const noexcept { return style_; }
    // Each refuses a bad value with the record's message and leaves everything as it was; an
    // unchanged value does nothing.
    void setLineWidth(float w);
    void setLineCap(const std::string& cap);
    void setLineJoin(const std::string& join);
    void setLineStyle(const std::string& style);

    bool draws() const noexcept { return style_ != "none"; }
    // The drawn and skipped lengths of the style at the current width; empty for a
    // continuous line.
    std::vector<double> dashes() const;
    // Width, cap, join and dashes, as a new context or a restored state needs them.
    void writeInto(cairo_t* cr) const;

    static constexpr std::string_view kTypeName = "Stroke";
    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    // The painter's context when this record is its current stroke, else null: a record of a
    // saved state keeps its settings to itself.
    cairo_t* liveContext() const noexcept;
    double width_ = 1.0;
    std::string cap_ = "round";
    std::string join_ = "round";
    std::string style_ = "solid";
};

// rasterCap and rasterJoin: the context's setting of a known name ("LineCap: unknown %q",
// "LineJoin: unknown %q" otherwise).
cairo_line_cap_t rasterCap(const std::string& cap);
cairo_line_join_t rasterJoin(const std::string& join);

} // namespace orvek::graphics
