// Strings and value construction.
#include "kernel/value.h"

#include <functional>
#include <new>

namespace orvek {

StrObj* StrObj::create(std::string_view s) {
    void* mem = ::operator new(sizeof(StrObj) + s.size());
    auto* obj = new (mem) StrObj(s.size());
    if (!s.empty()) std::memcpy(obj->data(), s.data(), s.size());
    return obj;
}

uint32_t StrObj::makeHash() const noexcept {
    const size_t full = std::hash<std::string_view> {}(view());
    uint32_t h = static_cast<uint32_t>(full ^ (static_cast<uint64_t>(full) >> 32));
    if (h == 0) h = 1;
    hash_.store(h, std::memory_order_relaxed);
    return h;
}

Value Value::ofStr(std::string_view s) {
    Value v;
    StrObj* o = StrObj::create(s);
    o->retain();
    v.tag_ = Tag::String;
    v.p_.o = o;
    return v;
}

} // namespace orvek
