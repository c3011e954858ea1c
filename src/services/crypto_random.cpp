// Secure random bytes: the class-only type SecureRandom.
#include "collections/list.h"
#include "kernel/run_provider.h"
#include "kernel/security.h"
#include "kernel/task.h"
#include "services/crypto_bytes.h"
#include "services/crypto_evp.h"
#include "services/crypto_types.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek::services {

namespace {

// ( n -- bytes ): a result larger than any list may be is refused before it is allocated.
void secureRandomBytesMember(RunFrame& f, const TypeObjPair&, int32_t) {
    EvpErrorScope clear;
    ValueStack& ds = f.rp->dataStack;
    const int32_t n = popIntArg(ds, "SecureRandom.bytes");
    if (n < 0) raisef("SecureRandom.bytes: n must be >= 0, got %d", n);
    if (static_cast<size_t>(n) > kMaxListRequestBytes)
        raisef("SecureRandom.bytes: n too large, got %d", n);
    pushByteList(ds, secureRandomBytes(static_cast<size_t>(n)));
}

constexpr MemberRow kSecureRandomMembers[] = {
    classMethodRow("bytes", secureRandomBytesMember, 0, srBits(SR::Crypto)),
};

} // namespace

Ref<Type> createSecureRandomType(std::string_view name) {
    return withMembers(createClassOnlyType(name), kSecureRandomMembers);
}

} // namespace orvek::services
