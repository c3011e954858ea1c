// The operators of the bit sets kept as enum classes. An enum opts in by setting kBitSet for
// itself, which keeps the operators away from the enums whose values are not bits.
#pragma once

#include <type_traits>

namespace orvek {

template <typename E> inline constexpr bool kBitSet = false;

template <typename E>
concept BitSet = std::is_enum_v<E> && kBitSet<E>;

// The set's bits as its underlying integer, for the language's values and for tables.
template <BitSet E> constexpr std::underlying_type_t<E> bitsOf(E set) noexcept {
    return static_cast<std::underlying_type_t<E>>(set);
}

template <BitSet E> constexpr E operator|(E a, E b) noexcept {
    return static_cast<E>(bitsOf(a) | bitsOf(b));
}

template <BitSet E> constexpr E operator&(E a, E b) noexcept {
    return static_cast<E>(bitsOf(a) & bitsOf(b));
}

template <BitSet E> constexpr E operator~(E a) noexcept {
    return static_cast<E>(~bitsOf(a));
}

template <BitSet E> constexpr E& operator|=(E& a, E b) noexcept {
    return a = a | b;
}

template <BitSet E> constexpr E& operator&=(E& a, E b) noexcept {
    return a = a & b;
}

// Whether the set holds at least one of the bits.
template <BitSet E> constexpr bool hasAny(E set, E bits) noexcept {
    return bitsOf(set & bits) != 0;
}

} // namespace orvek
