// The language type PiSupport: the support levels as named Int constants.
#include "pi/pi_support.h"
#include "pi/pi_types.h"
#include "types/member_table.h"

namespace orvek::pi {

namespace {

Value levelConstant(const Value&, int32_t level) {
    return Value::ofInt(level);
}

constexpr MemberRow kPiSupportMembers[] = {
    classPropertyRow("None", "Int", levelConstant, nullptr, kPiSupportNone),
    classPropertyRow("PiZ2", "Int", levelConstant, nullptr, kPiSupportPiZ2),
    classPropertyRow("Pi5", "Int", levelConstant, nullptr, kPiSupportPi5),
};

} // namespace

Ref<Type> createPiSupportType(std::string_view name) {
    return withMembers(createIntEnumPlaceholder(name), kPiSupportMembers);
}

} // namespace orvek::pi
