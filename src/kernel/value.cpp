// Strings and value construction.
#include "kernel/value.h"

#include <new>

namespace orvek {

StrObj* StrObj::create(std::string_view s) {
    void* mem = ::operator new(sizeof(StrObj) + s.size());
    auto* obj = new (mem) StrObj(s.size());
    if (!s.empty()) std::memcpy(obj->data(), s.data(), s.size());
    return obj;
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
