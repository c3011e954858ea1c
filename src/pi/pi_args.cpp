// The board layer's argument checks.
#include "pi/pi_args.h"

namespace orvek::pi {

bool boolArg(const Value& v, std::string_view who) {
    if (!v.isBool()) raisef("%s: want Bool, got %T", who, v);
    return v.asBool();
}

int32_t intArg(const Value& v, std::string_view who) {
    if (v.isInt()) return v.asInt();
    if (v.isUint()) return static_cast<int32_t>(v.asUint());
    raisef("%s: want Int, got %T", who, v);
}

int32_t popIntArg(ValueStack& s, std::string_view who) {
    const Value v = s.pop();
    if (!v.isInt()) raisef("%s: want Int, got %T", who, v);
    return v.asInt();
}

Ref<MethodRef> popMethodRefArg(ValueStack& s, std::string_view who) {
    const Value v = s.pop();
    auto* h = v.as<MethodRef>();
    if (!h) raisef("%s: want MethodRef, got %T", who, v);
    return Ref<MethodRef>(h);
}

} // namespace orvek::pi
