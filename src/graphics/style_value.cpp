// The named-style records and their language types: one immortal record per allowed text and
// one for the empty zero, class constants that push them, and an adapter that admits only
// records of its own kind.
#include "graphics/style_value.h"

#include "graphics/graphics_types.h"
#include "kernel/arg_checks.h"
#include "kernel/builtin_catalog.h"
#include "types/builtin_creators.h"

#include <array>

namespace orvek::graphics {

namespace {

// A style is found by its kind and slot. A class constant packs the two with code(), and
// constant() unpacks them and reads the table, while styleValue() searches the same row by text.
// The order of these lists fixes the slots: text j sits in slot j + 1, since slot 0 holds the
// zero. A text moved here must therefore change its slot number in the member rows too.
constexpr std::string_view kCaps[] = {"round", "butt", "square"};
constexpr std::string_view kJoins[] = {"round", "bevel"};
constexpr std::string_view kLineStyles[] = {"none", "solid", "dot", "dash", "dotDash"};
constexpr std::string_view kFillStyles[] = {"none", "solid", "checkerboard", "gradient", "tile"};

// This array and the two after it are indexed by the numeric value of StyleKind, so all three must
// keep the enum's order.
constexpr std::array<std::span<const std::string_view>, 4> kStyleNames
    = {kCaps, kJoins, kLineStyles, kFillStyles};
constexpr std::array<std::string_view, 4> kTypeNames
    = {"LineCap", "LineJoin", "LineStyle", "FillStyle"};
constexpr std::array<BuiltinType, 4> kBuiltins
    = {BuiltinType::LineCap, BuiltinType::LineJoin, BuiltinType::LineStyle, BuiltinType::FillStyle};

size_t indexOf(StyleKind k) noexcept {
    return static_cast<size_t>(k);
}

// Slot 0 of each kind is the empty zero, then the allowed texts in order. The table is a plain
// array that no exit code takes apart, as the records live for the whole process.
constexpr size_t kMaxSlots = 6;
using RecordTable = std::array<std::array<StyleValue*, kMaxSlots>, 4>;

const RecordTable& table() {
    static const RecordTable* const all = [] {
        // The braces null every slot, which the loop over the finished row relies on: LineJoin
        // fills slots 0 to 2 and leaves 3 to 5 null.
        auto* r = new RecordTable {};
        for (size_t i = 0; i < r->size(); i++) {
            const auto kind = static_cast<StyleKind>(i);
            (*r)[i][0] = new StyleValue(kind, "");
            // The longest lists hold five texts, so j + 1 ends at 5, the last of the six slots; a
            // sixth text needs a larger kMaxSlots.
            for (size_t j = 0; j < kStyleNames[i].size(); j++)
                (*r)[i][j + 1] = new StyleValue(kind, kStyleNames[i][j]);
            for (StyleValue* sv : (*r)[i])
                if (sv) sv->makeImmortal();
        }
        return r;
    }();
    return *all;
}

// Cuts the row to its filled slots, three of six for LineJoin, so callers can read through each
// entry without a null test.
std::span<StyleValue* const> records(StyleKind k) {
    const auto& row = table()[indexOf(k)];
    return {row.data(), kStyleNames[indexOf(k)].size() + 1};
}

// Undoes code(): 517 gives kind 2 and slot 5, the LineStyle record "dotDash". The slot is not
// checked against the row, so a code must name a filled one.
Value constant(const Value&, int32_t code) {
    const auto kind = static_cast<StyleKind>(code >> 8);
    return Value::ofObject(records(kind)[static_cast<size_t>(code & 0xff)]);
}

constexpr int32_t code(StyleKind k, int32_t slot) {
    return (static_cast<int32_t>(k) << 8) | slot;
}

constexpr MemberRow kCapRows[] = {
    classPropertyRow("round", "LineCap", constant, nullptr, code(StyleKind::LineCap, 1)),
    classPropertyRow("butt", "LineCap", constant, nullptr, code(StyleKind::LineCap, 2)),
    classPropertyRow("square", "LineCap", constant, nullptr, code(StyleKind::LineCap, 3)),
};
constexpr MemberRow kJoinRows[] = {
    classPropertyRow("round", "LineJoin", constant, nullptr, code(StyleKind::LineJoin, 1)),
    classPropertyRow("bevel", "LineJoin", constant, nullptr, code(StyleKind::LineJoin, 2)),
};
constexpr MemberRow kLineStyleRows[] = {
    classPropertyRow("none", "LineStyle", constant, nullptr, code(StyleKind::LineStyle, 1)),
    classPropertyRow("solid", "LineStyle", constant, nullptr, code(StyleKind::LineStyle, 2)),
    classPropertyRow("dot", "LineStyle", constant, nullptr, code(StyleKind::LineStyle, 3)),
    classPropertyRow("dash", "LineStyle", constant, nullptr, code(StyleKind::LineStyle, 4)),
    classPropertyRow("dotDash", "LineStyle", constant, nullptr, code(StyleKind::LineStyle, 5)),
};
constexpr MemberRow kFillStyleRows[] = {
    classPropertyRow("none", "FillStyle", constant, nullptr, code(StyleKind::FillStyle, 1)),
    classPropertyRow("solid", "FillStyle", constant, nullptr, code(StyleKind::FillStyle, 2)),
    classPropertyRow("checkerboard", "FillStyle", constant, nullptr, code(StyleKind::FillStyle, 3)),
    classPropertyRow("gradient", "FillStyle", constant, nullptr, code(StyleKind::FillStyle, 4)),
    classPropertyRow("tile", "FillStyle", constant, nullptr, code(StyleKind::FillStyle, 5)),
};

template <StyleKind K> Value zeroStyle() {
    return Value::ofObject(records(K)[0]);
}

template <StyleKind K>
Ref<Type> createStyleType(std::string_view name, std::span<const MemberRow> rows) {
    auto coerce = [typeName = std::string(name)](const Value& v) -> Value {
        const auto* s = v.as<StyleValue>();
        // Null stays null and does not become the zero. The kind is compared because all four
        // types share the class StyleValue: the "round" of LineCap is refused by LineJoin.
        if (v.isNull() || (s && s->kind == K)) return v;
        raisef("%s.checkCoerceType: expected %s or nil, got %T", typeName, typeName, v);
    };
    return withMembers(makeRef<Type>(std::string(name), &zeroStyle<K>, coerce), rows);
}

} // namespace

std::string StyleValue::hostTypeName() const {
    return std::string(styleTypeName(kind));
}

Type* StyleValue::orvekType() const {
    return builtinType(kBuiltins[indexOf(kind)]);
}

std::string_view styleTypeName(StyleKind k) noexcept {
    return kTypeNames[indexOf(k)];
}

std::span<const std::string_view> styleNames(StyleKind k) noexcept {
    return kStyleNames[indexOf(k)];
}

Value styleValue(StyleKind k, std::string_view text) {
    // Slot 0 takes part in the search, so the empty text matches at once; "bevel" asked of LineCap
    // matches none of the four records and falls through.
    for (StyleValue* s : records(k))
        if (s->text == text) return Value::ofObject(s);
    return Value::ofObject(records(k)[0]);
}

const std::string& styleTextOf(StyleKind k, const Value& v) {
    const auto* s = v.as<StyleValue>();
    // The raise must not return, as the next line reads through s, which can be null here.
    if (!s || s->kind != k) raiseTypeMismatch(styleTypeName(k), v);
    return s->text;
}

// Searches the names and not the records, so the empty text gives false here although styleValue()
// finds a record for it.
bool isKnownStyle(StyleKind k, std::string_view text) noexcept {
    for (std::string_view n : styleNames(k))
        if (n == text) return true;
    return false;
}

// The template argument and the rows must agree on the kind: each row carries its own kind in its
// code, and nothing here compares the two.
Ref<Type> createLineCapType(std::string_view name) {
    return createStyleType<StyleKind::LineCap>(name, kCapRows);
}
Ref<Type> createLineJoinType(std::string_view name) {
    return createStyleType<StyleKind::LineJoin>(name, kJoinRows);
}
Ref<Type> createLineStyleType(std::string_view name) {
    return createStyleType<StyleKind::LineStyle>(name, kLineStyleRows);
}
Ref<Type> createFillStyleType(std::string_view name) {
    return createStyleType<StyleKind::FillStyle>(name, kFillStyleRows);
}

} // namespace orvek::graphics
