// The board layer's checks of written property values.
#include "pi/pi_args.h"

#include "kernel/arg_checks.h"

namespace orvek::pi {

bool boolArg(const Value& v, std::string_view who) {
    if (!v.isBool()) raiseArgMismatch(who, "Bool", v);
    return v.asBool();
}

int32_t intArg(const Value& v, std::string_view who) {
    if (v.isInt()) return v.asInt();
    if (v.isUint()) return static_cast<int32_t>(v.asUint());
    raiseArgMismatch(who, "Int", v);
}

} // namespace orvek::pi
