// The language type SR: a task's restriction mask as a Uint, with the bits of each group of
// operations as read-only class constants.
#include "kernel/security.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek {

namespace {

// Each constant's row carries its bits as the sub-code; Mask's all-ones bits read back as the
// Uint they were.
Value srConstant(const Value&, int32_t bits) {
    return Value::ofUint(static_cast<uint32_t>(bits));
}

constexpr int32_t srCode(SR s) noexcept {
    return static_cast<int32_t>(srBits(s));
}

constexpr MemberRow kSRMembers[] = {
    classPropertyRow("ModuleInstall", "Uint", srConstant, nullptr, srCode(SR::ModuleInstall)),
    classPropertyRow("ModuleImport", "Uint", srConstant, nullptr, srCode(SR::ModuleImport)),
    classPropertyRow("FileRead", "Uint", srConstant, nullptr, srCode(SR::FileRead)),
    classPropertyRow("FileWrite", "Uint", srConstant, nullptr, srCode(SR::FileWrite)),
    classPropertyRow("FileSystemRead", "Uint", srConstant, nullptr, srCode(SR::FileSystemRead)),
    classPropertyRow("HttpDial", "Uint", srConstant, nullptr, srCode(SR::HttpDial)),
    classPropertyRow("HttpListen", "Uint", srConstant, nullptr, srCode(SR::HttpListen)),
    classPropertyRow("Threads", "Uint", srConstant, nullptr, srCode(SR::Threads)),
    classPropertyRow("Db", "Uint", srConstant, nullptr, srCode(SR::Db)),
    classPropertyRow("Crypto", "Uint", srConstant, nullptr, srCode(SR::Crypto)),
    classPropertyRow("Mask", "Uint", srConstant, nullptr, srCode(SR::Mask)),
};

// A mask is kept as its 32 bits, whether given as an Int or a Uint.
Value coerceSecurityRestrictions(const Value& v) {
    if (v.isUint()) return v;
    if (v.isInt()) return Value::ofUint(static_cast<uint32_t>(v.asInt()));
    raisef("SR.checkCoerceType: value %T is not SecurityRestrictions", v);
}

Value zeroMask() {
    return Value::ofUint(0);
}

} // namespace

Ref<Type> createSRType(std::string_view name) {
    return withMembers(
        makeRef<Type>(std::string(name), &zeroMask, &coerceSecurityRestrictions), kSRMembers);
}

} // namespace orvek
