// Strings and value construction.
#include "kernel/value.h"

#include <array>
#include <cstdint>
#include <functional>
#include <new>

namespace orvek {

// The new object's count is still 0, so the caller must retain it. The bytes follow the header
// with no terminator: a text of 5 takes sizeof(StrObj) + 5.
StrObj* StrObj::create(std::string_view s) {
    checkTextLength(s.size(), "String");
    void* mem = ::operator new(sizeof(StrObj) + s.size());
    auto* obj = new (mem) StrObj(s.size());
    if (!s.empty()) std::memcpy(obj->data(), s.data(), s.size());
    return obj;
}

uint32_t StrObj::makeHash() const noexcept {
    const size_t full = std::hash<std::string_view> {}(view());
    // Widening first keeps the shift by 32 defined where size_t has 32 bits; there it adds
    // nothing.
    uint32_t h = static_cast<uint32_t>(full ^ (static_cast<uint64_t>(full) >> 32));
    if (h == 0) h = 1;
    hash_.store(h, std::memory_order_relaxed);
    return h;
}

void Value::releaseAll(Value* vs, size_t n) noexcept {
    // References not yet given back, a few objects at a time, placed by address.
    struct Pending {
        Object* o = nullptr;
        int32_t n = 0;
    };
    std::array<Pending, 8> pending {};
    for (size_t i = 0; i < n; i++) {
        Value& v = vs[i];
        if (!v.isHeap()) continue;
        Object* o = v.p_.o;
        // The slot is emptied before its reference is given back, so a destructor run by a release
        // finds null here.
        v.tag_ = Tag::Null;
        v.bits_ = 0;
        Pending& p = pending[(reinterpret_cast<uintptr_t>(o) >> 4) % pending.size()];
        if (p.o == o && p.n < INT32_MAX) {
            p.n++;
            continue;
        }
        // Another object takes over the place: A, A, B, A sharing one gives release(2),
        // release(1), release(1); in separate places, A gets a single release(3).
        if (p.o) p.o->release(p.n);
        p = Pending {o, 1};
    }
    for (const Pending& p : pending) {
        if (p.o) p.o->release(p.n);
    }
}

Value Value::ofStr(std::string_view s) {
    Value v;
    StrObj* o = StrObj::create(s);
    // Raises the count from 0 to 1, the reference this value's destructor gives back.
    o->retain();
    v.tag_ = Tag::String;
    v.p_.o = o;
    return v;
}

} // namespace orvek
