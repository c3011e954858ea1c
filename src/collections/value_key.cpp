// Hashing and equality of map keys and set elements.
#include "collections/value_key.h"

#include <functional>
#include <string_view>
#include <typeinfo>

namespace orvek {

namespace {

// Computes the hash and the equality of a key, which have to agree: values that keyEquals calls
// equal need the same keyHash. Both switch on the tag, settle scalars and texts there, and break
// out only for objects. Objects are asked through ValueKeyed when they implement it and otherwise
// count by address.
const ValueKeyed* valueKeyed(const Object* o) noexcept {
    return dynamic_cast<const ValueKeyed*>(o);
}

// The tag takes part in the hash so that Int 1, Uint 1 and Bool true spread apart.
uint32_t scalarHash(Tag tag, uint32_t bits) noexcept {
    // Only the low three bits of the tag survive the shift; they land in bits 29 to 31, so the
    // lower 29 value bits pass unchanged.
    return bits ^ (static_cast<uint32_t>(tag) << 29);
}

} // namespace

uint32_t keyHash(const Value& k) noexcept {
    switch (k.tag()) {
    case Tag::Null:
        return 0;
    case Tag::Bool:
        return scalarHash(Tag::Bool, k.asBool() ? 1 : 0);
    case Tag::Int:
    case Tag::Uint:
        return scalarHash(k.tag(), k.bits32());
    case Tag::Float:
        // +0 and -0 are one key, so they hash alike.
        return scalarHash(Tag::Float, k.asFloat() == 0.0f ? 0 : k.bits32());
    case Tag::String: {
        const size_t h = std::hash<std::string_view> {}(k.asStr());
        // Folds the upper half of a 64-bit hash into the lower. The cast keeps the shift by 32
        // defined where size_t has 32 bits.
        return static_cast<uint32_t>(h ^ (static_cast<uint64_t>(h) >> 32));
    }
    case Tag::Object:
        break;
    }
    const Object* o = k.asObject();
    if (const ValueKeyed* vk = valueKeyed(o)) return vk->keyHash();
    const auto addr = reinterpret_cast<uintptr_t>(o);
    return static_cast<uint32_t>((addr >> 4) ^ (static_cast<uint64_t>(addr) >> 32));
}

bool keyEquals(const Value& a, const Value& b) noexcept {
    if (a.tag() != b.tag()) return false;
    switch (a.tag()) {
    case Tag::Null:
        return true;
    case Tag::Bool:
        return a.asBool() == b.asBool();
    case Tag::Int:
    case Tag::Uint:
        return a.bits32() == b.bits32();
    case Tag::Float:
        return a.asFloat() == b.asFloat();
    case Tag::String:
        return a.heapObject() == b.heapObject() || a.asStr() == b.asStr();
    case Tag::Object:
        break;
    }
    const Object* x = a.asObject();
    const Object* y = b.asObject();
    if (x == y) return true;
    // Keeps the precondition of ValueKeyed::keyEquals, which is asked only about an object of the
    // same class.
    if (typeid(*x) != typeid(*y)) return false;
    const ValueKeyed* vk = valueKeyed(x);
    return vk && vk->keyEquals(*y);
}

} // namespace orvek
