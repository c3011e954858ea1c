// The shared empty text and the equality that the list searches use.
#include "collections/list_elements.h"

namespace orvek {

// Built on the first call and never deleted, so the reference stays valid even during program
// exit.
const Value& emptyText() {
    static const Value* empty = [] {
        auto* v = new Value(Value::ofStr(""));
        v->heapObject()->makeImmortal();
        return v;
    }();
    return *empty;
}

bool itemValuesEqual(const Value& item, const Value& v) {
    // Numbers are not converted between types: Int 1 matches neither Uint 1 nor Float 1.0.
    if (item.tag() != v.tag()) return false;
    switch (v.tag()) {
    case Tag::Null:
        return true;
    case Tag::Bool:
        return item.asBool() == v.asBool();
    case Tag::Int:
    case Tag::Uint:
        return item.asUint() == v.asUint();
    case Tag::Float:
        return item.asFloat() == v.asFloat();
    case Tag::String:
        return item.asStr() == v.asStr();
    case Tag::Object: {
        if (item.asObject() == v.asObject()) return true;
        // A search of a text pair list wraps each stored pair in a new object, so identity alone
        // would never find one; the texts decide.
        const auto* a = item.as<StringKeyValue>();
        const auto* b = v.as<StringKeyValue>();
        return a && b && a->pair.key.asStr() == b->pair.key.asStr()
            && a->pair.value.asStr() == b->pair.value.asStr();
    }
    }
    return false;
}

} // namespace orvek
