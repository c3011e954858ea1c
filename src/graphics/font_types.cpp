// The language types Font and TextAlign: the font's checked properties, its family keys and
// their list, and the alignment flags with their twelve named combinations.
#include "collections/list_makers.h"
#include "graphics/font.h"
#include "graphics/graphics_types.h"
#include "graphics/member_support.h"
#include "kernel/arg_checks.h"
#include "kernel/frame_stacks.h"
#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"
#include "types/scalar_types.h"

namespace orvek::graphics {

namespace {

// Raises a type mismatch for a value that is no Font, so callers need no null check. The reference
// borrows from v and takes no lock; the members below take the font's lock themselves.
Font& fontOf(const Value& v) {
    auto* r = v.as<Font>();
    if (!r) raiseTypeMismatch(Font::kTypeName, v);
    return *r;
}

std::string stringOf(const Value& v) {
    if (!v.isStr()) raiseTypeMismatch("String", v);
    return std::string(v.asStr());
}

// These numbers reach fontGet and fontSet as the which argument through kFontRows. Both switches
// serve AlignProp from their default branch, so a property added here without a case of its own
// would be read and written as the alignment.
enum FontProperty : int32_t { FamilyProp, SizeProp, ColorProp, AlignProp };

Value fontGet(const Value& recv, int32_t which) {
    const Font& f = fontOf(recv);
    const ShareHold held(f.lock());
    switch (which) {
    case FamilyProp:
        return Value::ofStr(f.family());
    case SizeProp:
        return Value::ofFloat(static_cast<float>(f.size()));
    case ColorProp:
        return colorValue(f.color);
    default:
        return Value::ofInt(f.align());
    }
}

void fontSet(const Value& recv, const Value& v, int32_t which) {
    Font& f = fontOf(recv);
    const ShareHold held(f.lock());
    switch (which) {
    case FamilyProp:
        return f.setFamily(stringOf(v));
    case SizeProp:
        return f.setSize(floatOf(v));
    case ColorProp:
        f.color = colorFieldsOf(v);
        return;
    default:
        // A TextAlign travels as a plain Int, so the check is for an Int though the message names
        // TextAlign.
        if (!v.isInt()) raiseTypeMismatch("TextAlign", v);
        return f.setAlign(v.asInt());
    }
}

void setFamilyAndSize(RunFrame& fr, const TypeObjPair& self, int32_t) {
    Font& f = fontOf(self.obj);
    // The last argument is on top of the stack, so the size comes off before the family. Both are
    // popped and checked before the lock is taken, so a bad argument leaves the font as it was.
    const float size = checkCoerceNumericToFloat(ds(fr).pop());
    const std::string family = stringOf(ds(fr).pop());
    const ShareHold held(f.lock());
    f.setFamilyAndSize(family, size);
}

// The index comes from the last column of kFontRows and is not checked against the span, so the
// numbers there must stay within fontFamilyKeys and follow its order: the row boldItalic passes 3,
// and entry 3 is that key.
Value familyKey(const Value&, int32_t i) {
    return Value::ofStr(fontFamilyKeys()[static_cast<size_t>(i)]);
}

void names(RunFrame& fr, const TypeObjPair&, int32_t) {
    std::vector<Value> keys;
    for (std::string_view k : fontFamilyKeys())
        keys.push_back(Value::ofStr(k));
    ds(fr).push(Value::of(initNewStringList(std::move(keys))));
}

constexpr MemberRow kFontRows[] = {
    propertyRow("family", "String", fontGet, fontSet, FamilyProp),
    propertyRow("size", "Float", fontGet, fontSet, SizeProp),
    propertyRow("color", "Color", fontGet, fontSet, ColorProp),
    propertyRow("align", "TextAlign", fontGet, fontSet, AlignProp),
    methodRow("setFamilyAndSize", setFamilyAndSize),
    classPropertyRow("regular", "String", familyKey, nullptr, 0),
    classPropertyRow("bold", "String", familyKey, nullptr, 1),
    classPropertyRow("italic", "String", familyKey, nullptr, 2),
    classPropertyRow("boldItalic", "String", familyKey, nullptr, 3),
    classPropertyRow("mono", "String", familyKey, nullptr, 4),
    classPropertyRow("smallCaps", "String", familyKey, nullptr, 5),
    classMethodRow("names", names),
};

Value alignConstant(const Value&, int32_t v) {
    return Value::ofInt(v);
}

// The combined rows are literals, each the sum of a horizontal part (1, 2 or 4) and a vertical
// part (16, 32, 64 or 128): rightMiddle is 4 + 32 = 36, centerBottom 2 + 128 = 130. They do not
// follow the named constants, so a change to a flag's value must be repeated here.
constexpr MemberRow kAlignRows[] = {
    classPropertyRow("left", "Int", alignConstant, nullptr, kAlignLeft),
    classPropertyRow("center", "Int", alignConstant, nullptr, kAlignCenter),
    classPropertyRow("right", "Int", alignConstant, nullptr, kAlignRight),
    classPropertyRow("top", "Int", alignConstant, nullptr, kAlignTop),
    classPropertyRow("middle", "Int", alignConstant, nullptr, kAlignMiddle),
    classPropertyRow("baseline", "Int", alignConstant, nullptr, kAlignBaseline),
    classPropertyRow("bottom", "Int", alignConstant, nullptr, kAlignBottom),
    classPropertyRow("leftTop", "Int", alignConstant, nullptr, 17),
    classPropertyRow("centerTop", "Int", alignConstant, nullptr, 18),
    classPropertyRow("rightTop", "Int", alignConstant, nullptr, 20),
    classPropertyRow("leftMiddle", "Int", alignConstant, nullptr, 33),
    classPropertyRow("centerMiddle", "Int", alignConstant, nullptr, 34),
    classPropertyRow("rightMiddle", "Int", alignConstant, nullptr, 36),
    classPropertyRow("leftBaseline", "Int", alignConstant, nullptr, 65),
    classPropertyRow("centerBaseline", "Int", alignConstant, nullptr, 66),
    classPropertyRow("rightBaseline", "Int", alignConstant, nullptr, 68),
    classPropertyRow("leftBottom", "Int", alignConstant, nullptr, 129),
    classPropertyRow("centerBottom", "Int", alignConstant, nullptr, 130),
    classPropertyRow("rightBottom", "Int", alignConstant, nullptr, 132),
};

// No bit is set, so the zero value equals none of the twelve combinations.
Value zeroAlign() {
    return Value::ofInt(0);
}

} // namespace

Ref<Type> createFontType(std::string_view name) {
    return withMembers(pointerRecordType<Font>(name), kFontRows);
}

Ref<Type> createTextAlignType(std::string_view name) {
    auto coerce = [](const Value& v) -> Value {
        // Any Int passes unchanged, even one that matches no named alignment.
        if (v.isInt()) return v;
        raisef("TextAlign.checkCoerceType: value %T is not TextAlign", v);
    };
    return withMembers(makeRef<Type>(std::string(name), &zeroAlign, coerce), kAlignRows);
}

} // namespace orvek::graphics
