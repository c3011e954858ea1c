// The item words by key (`@{}`, `?{}` and `!{}`) right after a stack selection run inline in
// the run loop on a map, as `@()` and `!()` do on a plain list. The maps belong to the
// collections, so the kernel fixes only what the loop asks of them: the object kind that names
// a map and this base, whose three calls do what the map does without a fault (a present key
// for `@{}`, a key of the map's kind for `?{}` and `!{}`). Everything else answers false and
// goes the long way through member dispatch, which raises the faults; both ways give the same
// results.
#pragma once

#include "kernel/value.h"

namespace orvek {

class MapItems : public Object {
public:
    // Replaces the key by the value stored under it, when the map has the key.
    virtual bool fastGet(Value& keyInOut) noexcept = 0;
    // Replaces the key by whether the map holds it.
    virtual bool fastHas(Value& keyInOut) noexcept = 0;
    // Stores the value (moved out of v) under the key; a key that makes a new entry is moved
    // into it, so the caller finds it null.
    virtual bool fastPut(Value& key, Value& v) noexcept = 0;

protected:
    MapItems() noexcept
        : Object(Kind::Map) { }
};

__attribute__((always_inline)) inline MapItems* asMapItems(Object* o) noexcept {
    return o->kind() == Object::Kind::Map ? static_cast<MapItems*>(o) : nullptr;
}

inline bool fastMapGet(Object* o, Value& keyInOut) noexcept {
    MapItems* m = asMapItems(o);
    return m && m->fastGet(keyInOut);
}

inline bool fastMapHas(Object* o, Value& keyInOut) noexcept {
    MapItems* m = asMapItems(o);
    return m && m->fastHas(keyInOut);
}

inline bool fastMapPut(Object* o, Value& key, Value& v) noexcept {
    MapItems* m = asMapItems(o);
    return m && m->fastPut(key, v);
}

} // namespace orvek
