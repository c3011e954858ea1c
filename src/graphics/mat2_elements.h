// The element types of the generic matrix: how each stores its cells, and the two conversions
// between a cell and a language value (element to value, value to element). No conversion
// clamps: an integer element keeps the low bits of the Int, a Float is stored bit for bit.
#pragma once

#include "graphics/color.h"
#include "kernel/run_loop.h"
#include "kernel/value.h"

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace orvek::graphics {

// One per host matrix type. I32 and I (and U32 and U) share a layout but are distinct kinds, so
// each type's check refuses the other's matrices; Mat2f32 and Mat2f share F32.
enum class MatElem : uint8_t { U8, U16, U32, U, I8, I16, I32, I, F32, Any, Color };

template <MatElem K> struct MatElemTraits;

// The integral elements read and written as Int: a narrow element is sign- or zero-extended,
// a 32-bit one keeps its bits; a store takes only an Int (the item type has already turned a
// Uint into one) and keeps its low bits.
template <class C> struct IntCellTraits {
    using Cell = C;
    static constexpr std::string_view kItemType = "Int";
    static Value get(Cell x) noexcept {
        if constexpr (std::is_signed_v<C>) {
            return Value::ofInt(static_cast<int32_t>(x));
        } else {
            return Value::ofInt(static_cast<int32_t>(static_cast<uint32_t>(x)));
        }
    }
    static Cell set(const Value& v) {
        if (!v.isInt()) raiseTypeMismatch("Int", v);
        return static_cast<C>(static_cast<uint32_t>(v.asInt()));
    }
    // The cell a value of the item type itself makes, without a conversion; false for any
    // other value, which takes the item type's conversion first.
    static bool cellOf(const Value& v, Cell& out) noexcept {
        if (!v.isInt()) return false;
        out = static_cast<C>(static_cast<uint32_t>(v.asInt()));
        return true;
    }
};

template <> struct MatElemTraits<MatElem::U8> : IntCellTraits<uint8_t> { };
template <> struct MatElemTraits<MatElem::U16> : IntCellTraits<uint16_t> { };
template <> struct MatElemTraits<MatElem::U32> : IntCellTraits<uint32_t> { };
template <> struct MatElemTraits<MatElem::I8> : IntCellTraits<int8_t> { };
template <> struct MatElemTraits<MatElem::I16> : IntCellTraits<int16_t> { };
template <> struct MatElemTraits<MatElem::I32> : IntCellTraits<int32_t> { };
template <> struct MatElemTraits<MatElem::I> : IntCellTraits<int32_t> { };

// mat2uFromCell on the way in: the 32 bits of an Int or a Uint.
template <> struct MatElemTraits<MatElem::U> {
    using Cell = uint32_t;
    static constexpr std::string_view kItemType = "Uint";
    static Value get(Cell x) noexcept { return Value::ofUint(x); }
    static Cell set(const Value& v) {
        if (!v.isIntegral()) raisef("Mat2u: expected Int or Uint, got %T", v);
        return v.bits32();
    }
    static bool cellOf(const Value& v, Cell& out) noexcept {
        if (!v.isUint()) return false;
        out = v.bits32();
        return true;
    }
};

template <> struct MatElemTraits<MatElem::F32> {
    using Cell = float;
    static constexpr std::string_view kItemType = "Float";
    static Value get(Cell x) noexcept { return Value::ofFloat(x); }
    static Cell set(const Value& v) {
        if (!v.isFloat()) raiseTypeMismatch("Float", v);
        return v.asFloat();
    }
    static bool cellOf(const Value& v, Cell& out) noexcept {
        if (!v.isFloat()) return false;
        out = v.asFloat();
        return true;
    }
};

template <> struct MatElemTraits<MatElem::Any> {
    using Cell = Value;
    static constexpr std::string_view kItemType = "Any";
    static Value get(const Cell& x) noexcept { return x; }
    static Cell set(const Value& v) noexcept { return v; }
    static bool cellOf(const Value& v, Cell& out) noexcept {
        out = v;
        return true;
    }
};

// A colour cell holds the colour's eight bytes; reading one makes a Color record of them.
template <> struct MatElemTraits<MatElem::Color> {
    using Cell = ColorFields;
    static constexpr std::string_view kItemType = "Color";
    static Value get(const Cell& x) { return colorValue(x); }
    static Cell set(const Value& v) {
        const auto* c = v.as<Color>();
        if (!c) raiseTypeMismatch("Color", v);
        return c->fields;
    }
    static bool cellOf(const Value& v, Cell& out) noexcept {
        const auto* c = v.as<Color>();
        if (!c) return false;
        out = c->fields;
        return true;
    }
};

} // namespace orvek::graphics
