// The language type Color: the four component properties, the twenty named colours and the
// six constructors.
#include "graphics/color.h"
#include "graphics/graphics_types.h"
#include "kernel/arg_checks.h"
#include "kernel/frame_stacks.h"
#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek::graphics {

namespace {


// Exposes Color to the language through one table, where the number on a row tells a shared
// handler which component to read, which web colour to fetch, or whether an alpha argument is
// present. Constructors pop their arguments, check them through the functions of color.h and push
// a new colour; the named colours give the shared process records instead. Components have no
// setter and show the straight values, not the premultiplied ones.
enum Component : int32_t { Red, Green, Blue, Alpha };

Value component(const Value& recv, int32_t which) {
    const ColorFields& c = colorFieldsOf(recv);
    // In the order of Component, whose numbers index this array.
    const uint8_t v[] = {c.r, c.g, c.b, c.a};
    return Value::ofInt(v[which]);
}

Value namedWebColor(const Value&, int32_t index) {
    return webColorValue(index);
}

Value namedTransparent(const Value&, int32_t) {
    return transparentColorValue();
}

// Every component is popped before the range is checked; the top is the last component.
void rgbOrRgba(RunFrame& f, const TypeObjPair&, int32_t withAlpha) {
    const std::string_view who = withAlpha ? "Color.rgba" : "Color.rgb";
    // Alpha is on top of the stack, so it is popped first, and only when the member takes one;
    // otherwise the colour is opaque.
    const int32_t a = withAlpha ? popIntArg(ds(f), who) : 255;
    // Separate statements fix the order b, g, r. Written as arguments of one call, the pops could
    // run in any order.
    const int32_t b = popIntArg(ds(f), who);
    const int32_t g = popIntArg(ds(f), who);
    const int32_t r = popIntArg(ds(f), who);
    ds(f).push(colorValue(newColor(r, g, b, a)));
}

void rgbfOrRgbaf(RunFrame& f, const TypeObjPair&, int32_t withAlpha) {
    const std::string_view who = withAlpha ? "Color.rgbaf" : "Color.rgbf";
    // A missing alpha is 1.0, which becomes byte 255. So rgbf with 1.0, 0.5 and 0.0 gives 255,
    // 127, 0, opaque.
    const double a = withAlpha ? static_cast<double>(popFloatArg(ds(f), who)) : 1.0;
    const auto b = static_cast<double>(popFloatArg(ds(f), who));
    const auto g = static_cast<double>(popFloatArg(ds(f), who));
    const auto r = static_cast<double>(popFloatArg(ds(f), who));
    ds(f).push(colorValue(newColorFromFloat(r, g, b, a)));
}

void hexOrHexa(RunFrame& f, const TypeObjPair&, int32_t withAlpha) {
    // The argument is evaluated before push runs, so the hex value is off the stack before the
    // colour goes on.
    ds(f).push(colorValue(withAlpha ? colorFromHexA(ds(f)) : colorFromHex(ds(f))));
}

// Web colour numbers must follow the order of kWebRGB. Two pairs share a number and so the same
// record: aqua and cyan at 15, fuchsia and magenta at 7. The names transparent and mask also give
// one record.
constexpr MemberRow kColorMembers[] = {
    propertyRow("r", "Int", component, nullptr, Red),
    propertyRow("g", "Int", component, nullptr, Green),
    propertyRow("b", "Int", component, nullptr, Blue),
    propertyRow("a", "Int", component, nullptr, Alpha),
    classPropertyRow("black", "Color", namedWebColor, nullptr, 0),
    classPropertyRow("silver", "Color", namedWebColor, nullptr, 1),
    classPropertyRow("gray", "Color", namedWebColor, nullptr, 2),
    classPropertyRow("white", "Color", namedWebColor, nullptr, 3),
    classPropertyRow("maroon", "Color", namedWebColor, nullptr, 4),
    classPropertyRow("red", "Color", namedWebColor, nullptr, 5),
    classPropertyRow("purple", "Color", namedWebColor, nullptr, 6),
    classPropertyRow("fuchsia", "Color", namedWebColor, nullptr, 7),
    classPropertyRow("green", "Color", namedWebColor, nullptr, 8),
    classPropertyRow("lime", "Color", namedWebColor, nullptr, 9),
    classPropertyRow("olive", "Color", namedWebColor, nullptr, 10),
    classPropertyRow("yellow", "Color", namedWebColor, nullptr, 11),
    classPropertyRow("navy", "Color", namedWebColor, nullptr, 12),
    classPropertyRow("blue", "Color", namedWebColor, nullptr, 13),
    classPropertyRow("teal", "Color", namedWebColor, nullptr, 14),
    classPropertyRow("aqua", "Color", namedWebColor, nullptr, 15),
    classPropertyRow("cyan", "Color", namedWebColor, nullptr, 15),
    classPropertyRow("magenta", "Color", namedWebColor, nullptr, 7),
    classPropertyRow("transparent", "Color", namedTransparent),
    classPropertyRow("mask", "Color", namedTransparent),
    classMethodRow("rgb", rgbOrRgba, 0),
    classMethodRow("rgba", rgbOrRgba, 1),
    classMethodRow("hex", hexOrHexa, 0),
    classMethodRow("hexa", hexOrHexa, 1),
    classMethodRow("rgbf", rgbfOrRgbaf, 0),
    classMethodRow("rgbaf", rgbfOrRgbaf, 1),
};

// The zero of Color is the shared transparent record, so the process colours must exist before a
// zero is asked for.
Value zeroColor() {
    return transparentColorValue();
}

} // namespace

Type* Color::orvekType() const {
    return builtinType(BuiltinType::Color);
}

Ref<Type> createColorType(std::string_view name) {
    // One kind feeds both the zero and the type check, so the two cannot disagree about what a
    // Color is.
    const HostKind kind = valueKind<Color>(name, &zeroColor);
    auto t = makeRef<Type>(std::string(name), makeHostTypeZero(kind),
        makeHostTypeCheckCoerce(std::string(name), kind));
    return withMembers(std::move(t), kColorMembers);
}

} // namespace orvek::graphics
