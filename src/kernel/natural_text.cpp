// The natural text of a value: what the print words write and what the soft conversion of
// a scalar to String yields.
#include "kernel/format.h"
#include "kernel/ops.h"

#include <cmath>

namespace orvek {

namespace {

// A value with its own natural text comes first; date-time values answer there too. The
// capabilities below name the generic list and the text streams by their kind.
std::string objectNaturalString(const Value& v) {
    Object* o = v.asObject();
    std::string own;
    if (o->naturalString(own)) return own;
    if (o->anyListLength() >= 0) return "List";
    if (o->asTextWrite() != nullptr) return "TextWriter";
    if (o->asTextRead() != nullptr) return "TextReader";
    return format("<%T>", v);
}

} // namespace

// The digits are the shortest ones of the value widened to double, so 0.1f shows the error
// of its single-precision storage: 0.10000000149011612.
std::string formatNaturalFloat(float f) {
    std::string text = formatFloatShortest(static_cast<double>(f), false);
    if (std::isfinite(f) && text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

std::string formatNaturalString(const Value& v) {
    switch (v.tag()) {
    case Tag::Null:
        return "null";
    case Tag::Bool:
        return v.asBool() ? "true" : "false";
    case Tag::Int:
        return std::to_string(v.asInt());
    case Tag::Uint:
        return std::to_string(v.asUint()) + "u";
    case Tag::Float:
        return formatNaturalFloat(v.asFloat());
    case Tag::String:
        return std::string(v.asStr());
    case Tag::Object:
        return objectNaturalString(v);
    }
    return {};
}

} // namespace orvek
