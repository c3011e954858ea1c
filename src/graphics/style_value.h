// The four named-style types of the painter, LineCap, LineJoin, LineStyle and FillStyle: each
// value is one of a few records made once for the process and carrying its text, so a style is
// never mistaken for a String of the same letters.
#pragma once

#include "kernel/value.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvek::graphics {

enum class StyleKind : uint8_t { LineCap, LineJoin, LineStyle, FillStyle };

class StyleValue final : public Object {
public:
    StyleValue(StyleKind k, std::string_view t)
        : kind(k)
        , text(t) { }
    const StyleKind kind;
    const std::string text;
    std::string hostTypeName() const override;
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    bool naturalString(std::string& out) const override {
        out = text;
        return true;
    }
};

std::string_view styleTypeName(StyleKind k) noexcept;
// The allowed texts of a kind, in the order of its class constants.
std::span<const std::string_view> styleNames(StyleKind k) noexcept;
// The record of a known text, or of the empty text (the type's zero); any other text is an
// internal error and gives the zero.
Value styleValue(StyleKind k, std::string_view text);
// The text of a value that must be a record of the kind; anything else, null included, is a
// type mismatch naming the type.
const std::string& styleTextOf(StyleKind k, const Value& v);
bool isKnownStyle(StyleKind k, std::string_view text) noexcept;

} // namespace orvek::graphics
