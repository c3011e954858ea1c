// Message digests: the class-only type Hash with MD5 and SHA-256 through the library's
// one-shot digest.
#include "kernel/run_provider.h"
#include "kernel/security.h"
#include "kernel/task.h"
#include "services/crypto_bytes.h"
#include "services/crypto_evp.h"
#include "services/crypto_types.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <array>

namespace orvek::services {

namespace {

constexpr std::array<std::string_view, 2> kHashNames = {"md5", "sha256"};

// The digests are fetched once per process: fetching costs more than hashing a short text.
const EVP_MD* digestNamed(int32_t which) {
    static const std::array<MdPtr, 2> digests = {MdPtr(EVP_MD_fetch(nullptr, "MD5", nullptr)),
        MdPtr(EVP_MD_fetch(nullptr, "SHA256", nullptr))};
    return digests[static_cast<size_t>(which)].get();
}

// hashDigest: the digest of the bytes under the named algorithm.
std::vector<uint8_t> hashDigest(std::string_view algorithm, std::span<const uint8_t> bytes) {
    int32_t which = -1;
    for (size_t i = 0; i < kHashNames.size(); i++)
        if (kHashNames[i] == algorithm) which = static_cast<int32_t>(i);
    if (which < 0) raisef("Hash.hash: unknown algorithm %q", algorithm);
    const EVP_MD* md = digestNamed(which);
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (!md || EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, md, nullptr) != 1)
        raise(errorf("Hash.hash: %w", takeEvpError()));
    digest.resize(len);
    return digest;
}

Value hashName(const Value&, int32_t which) {
    return Value::ofStr(kHashNames[static_cast<size_t>(which)]);
}

// ( data algorithm -- digest ): the name is on top, above the data.
void hashHash(RunFrame& f, const TypeObjPair&, int32_t) {
    EvpErrorScope clear;
    ValueStack& ds = f.rp->dataStack;
    const std::string name = popStringArg(ds, "Hash.hash");
    const ByteInput data = popCryptoBytes(ds);
    pushByteList(ds, hashDigest(name, data.bytes()));
}

constexpr MemberRow kHashMembers[] = {
    classPropertyRow("md5", "String", hashName, nullptr, 0),
    classPropertyRow("sha256", "String", hashName, nullptr, 1),
    classMethodRow("hash", hashHash, 0, kCrypto),
};

} // namespace

Ref<Type> createHashType(std::string_view name) {
    return withMembers(createClassOnlyType(name), kHashMembers);
}

} // namespace orvek::services
