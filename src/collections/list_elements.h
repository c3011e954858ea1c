// The element kinds of the generic list: how each stores its items, its zero item, and the two
// conversions between a stored item and a language value. A list of one kind differs from
// another of the same kind only in the language type it reports.
#pragma once

#include "kernel/error.h"
#include "kernel/value.h"

#include <cmath>
#include <string_view>

namespace orvek {

enum class ElemKind : uint8_t {
    Any,
    Text,
    Int8,
    Int16,
    Int32,
    Int,
    Byte,
    Uint16,
    Uint32,
    Uint,
    Float32,
    TextPair,
};

constexpr Object::Kind plainListKind(ElemKind k) noexcept {
    return static_cast<Object::Kind>(
        static_cast<uint8_t>(Object::Kind::PlainListBase) + static_cast<uint8_t>(k));
}

constexpr Object::Kind atomicListKind(ElemKind k) noexcept {
    return static_cast<Object::Kind>(
        static_cast<uint8_t>(Object::Kind::AtomicListBase) + static_cast<uint8_t>(k));
}

// Whether the object is a list of any kind, plain or atomic.
inline bool isListObject(const Object* o) noexcept {
    const auto k = static_cast<uint8_t>(o->kind());
    const auto plain = static_cast<uint8_t>(Object::Kind::PlainListBase);
    const auto atomic = static_cast<uint8_t>(Object::Kind::AtomicListBase);
    constexpr auto kinds = static_cast<uint8_t>(ElemKind::TextPair) + 1;
    return (k >= plain && k < plain + kinds) || (k >= atomic && k < atomic + kinds);
}

// The shared empty text, the zero item of text lists: it never counts references.
const Value& emptyText();

// A pair of texts, the item of a string key-value list.
struct TextPair {
    Value key;
    Value value;
};

// A text pair as a language value: what iterating a string key-value list yields. No language
// type is registered for it, so member access on it fails; host code reads its two texts.
class StringKeyValue final : public Object {
public:
    explicit StringKeyValue(TextPair p)
        : pair(std::move(p)) { }
    const TextPair pair;
    std::string hostTypeName() const override { return "StringKeyValue"; }
};

// Whether an item's language value matches a value: the same type and an equal value. Floats
// compare numerically (a NaN matches nothing, -0 matches +0), texts by their bytes, text pairs
// by both texts, every other object by identity.
bool itemValuesEqual(const Value& item, const Value& v);

template <ElemKind K> struct ElemTraits;

template <> struct ElemTraits<ElemKind::Any> {
    using Item = Value;
    static constexpr bool kOrdered = false;
    static constexpr std::string_view kName = "List";
    static Item zero() noexcept { return Value(); }
    static Value get(const Item& x) noexcept { return x; }
    static Item set(const Value& v) noexcept { return v; }
};

template <> struct ElemTraits<ElemKind::Text> {
    using Item = Value;
    static constexpr bool kOrdered = true;
    static constexpr std::string_view kName = "StringList";
    static Item zero() noexcept { return emptyText(); }
    static Value get(const Item& x) noexcept { return x; }
    static Item set(const Value& v) {
        if (!v.isStr()) raisef("StringList.setCoerceFromAnyFn: expected string, got %T", v);
        return v;
    }
    // Byte-wise: the character traits compare chars as unsigned.
    static bool less(const Item& a, const Item& b) noexcept { return a.asStr() < b.asStr(); }
};

// The integral kinds keep the low bits of an Int or a Uint, read as the element type, and read
// back as an Int: narrow elements sign- or zero-extended, 32-bit ones with the same bits.
template <class C, std::string_view const& Name> struct IntegralTraits {
    using Item = C;
    static constexpr bool kOrdered = true;
    static constexpr std::string_view kName = Name;
    static Item zero() noexcept { return 0; }
    static Value get(Item x) noexcept {
        return Value::ofInt(static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(x))));
    }
    static Item set(const Value& v) {
        if (!v.isIntegral()) raisef("MakeNumericListCoerceSetFn: expected integral, got %T", v);
        return static_cast<C>(v.asUint());
    }
    static bool less(Item a, Item b) noexcept { return a < b; }
};

inline constexpr std::string_view kInt8ListName = "Int8List";
inline constexpr std::string_view kInt16ListName = "Int16List";
inline constexpr std::string_view kInt32ListName = "Int32List";
inline constexpr std::string_view kIntListName = "IntList";
inline constexpr std::string_view kByteListName = "ByteList";
inline constexpr std::string_view kUint16ListName = "Uint16List";
inline constexpr std::string_view kUint32ListName = "Uint32List";
inline constexpr std::string_view kUintListName = "UintList";

template <> struct ElemTraits<ElemKind::Int8> : IntegralTraits<int8_t, kInt8ListName> { };
template <> struct ElemTraits<ElemKind::Int16> : IntegralTraits<int16_t, kInt16ListName> { };
template <> struct ElemTraits<ElemKind::Int32> : IntegralTraits<int32_t, kInt32ListName> { };
template <> struct ElemTraits<ElemKind::Int> : IntegralTraits<int32_t, kIntListName> { };
template <> struct ElemTraits<ElemKind::Byte> : IntegralTraits<uint8_t, kByteListName> { };
template <> struct ElemTraits<ElemKind::Uint16> : IntegralTraits<uint16_t, kUint16ListName> { };
template <> struct ElemTraits<ElemKind::Uint32> : IntegralTraits<uint32_t, kUint32ListName> { };
template <> struct ElemTraits<ElemKind::Uint> : IntegralTraits<uint32_t, kUintListName> { };

// 32-bit floats: an Int or a Uint becomes the nearest float (ties to even); every NaN sorts
// before every number.
template <> struct ElemTraits<ElemKind::Float32> {
    using Item = float;
    static constexpr bool kOrdered = true;
    static constexpr std::string_view kName = "Float32List";
    static Item zero() noexcept { return 0.0f; }
    static Value get(Item x) noexcept { return Value::ofFloat(x); }
    static Item set(const Value& v) {
        switch (v.tag()) {
        case Tag::Int:
            return static_cast<float>(v.asInt());
        case Tag::Uint:
            return static_cast<float>(v.asUint());
        case Tag::Float:
            return v.asFloat();
        default:
            raisef("MakeRealListCoerceSetFn: expected a number, got %T", v);
        }
    }
    static bool less(Item a, Item b) noexcept {
        if (std::isnan(a)) return !std::isnan(b);
        return !std::isnan(b) && a < b;
    }
};

template <> struct ElemTraits<ElemKind::TextPair> {
    using Item = TextPair;
    static constexpr bool kOrdered = false;
    static constexpr std::string_view kName = "StringKeyValueList";
    static Item zero() noexcept { return {emptyText(), emptyText()}; }
    static Value get(const Item& x) { return Value::of(makeRef<StringKeyValue>(x)); }
    static Item set(const Value& v) {
        const auto* p = v.as<StringKeyValue>();
        if (!p) {
            raisef("StringKeyValueList.setCoerceFromAnyFn: expected StringKeyValue, got %T", v);
        }
        return p->pair;
    }
};

} // namespace orvek
