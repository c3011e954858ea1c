// Key derivation: the class-only type Kdf with HKDF-SHA-256, its limits decided here before
// the library is asked (which refuses both an empty and an over-long output).
#include "kernel/run_provider.h"
#include "kernel/security.h"
#include "kernel/task.h"
#include "services/crypto_bytes.h"
#include "services/crypto_evp.h"
#include "services/crypto_types.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <openssl/core_names.h>

namespace orvek::services {

namespace {

constexpr std::string_view kHkdfSha256 = "hkdfSha256";
// 255 blocks of 32 bytes.
constexpr int32_t kHkdfMaxLength = 8160;

EVP_KDF* hkdf() {
    static const KdfPtr kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    return kdf.get();
}

// An octet parameter; the library wants a pointer even for no bytes.
OSSL_PARAM octets(const char* key, std::span<const uint8_t> bytes) {
    static uint8_t none = 0;
    void* data = bytes.empty() ? &none : const_cast<uint8_t*>(bytes.data());
    return OSSL_PARAM_construct_octet_string(key, data, bytes.size());
}

std::vector<uint8_t> hkdfExpand(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
    std::span<const uint8_t> info, size_t length) {
    KdfCtxPtr ctx(hkdf() ? EVP_KDF_CTX_new(hkdf()) : nullptr);
    char digest[] = "SHA256";
    OSSL_PARAM params[5];
    size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = octets(OSSL_KDF_PARAM_KEY, ikm);
    // No salt and an empty salt both mean a block of zeros to HMAC.
    if (!salt.empty()) params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
    if (!info.empty()) params[n++] = octets(OSSL_KDF_PARAM_INFO, info);
    params[n] = OSSL_PARAM_construct_end();
    std::vector<uint8_t> out(length);
    if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
        raise(errorf("Kdf.hkdfSha256: %w", takeEvpError()));
    return out;
}

// kdfHKDFSHA256: the record's fields in their order, then the derivation.
std::vector<uint8_t> kdfHkdfSha256(const DynamicObject& record) {
    const ByteInput ikm = cryptoDORequiredBytes(&record, "ikm");
    const int32_t length = cryptoDORequiredInt(&record, "length");
    if (length < 0) raisef("Kdf.hkdfSha256: length must be >= 0, got %d", length);
    const ByteInput info = cryptoDOOptionalBytes(&record, "info");
    const ByteInput salt = cryptoDOOptionalBytes(&record, "salt");
    if (length > kHkdfMaxLength)
        raise(errorf("Kdf.hkdfSha256: %w", makeError("hkdf: entropy limit reached")));
    if (length == 0) return {};
    return hkdfExpand(ikm.bytes(), salt.bytes(), info.bytes(), static_cast<size_t>(length));
}

Value kdfName(const Value&, int32_t) {
    return Value::ofStr(kHkdfSha256);
}

// ( algorithm params -- bytes )
void kdfDerive(RunFrame& f, const TypeObjPair&, int32_t) {
    EvpErrorScope clear;
    ValueStack& ds = f.rp->dataStack;
    const Ref<DynamicObject> record = popParams(ds, "Kdf.derive");
    const std::string name = popStringArg(ds, "Kdf.derive");
    if (name != kHkdfSha256)
        raisef("Kdf.derive: unknown algorithm %q (argon2id is not available in orvek-rt-32)", name);
    pushByteList(ds, kdfHkdfSha256(*record));
}

constexpr MemberRow kKdfMembers[] = {
    classPropertyRow("hkdfSha256", "String", kdfName),
    classMethodRow("derive", kdfDerive, 0, kCrypto),
};

} // namespace

Ref<Type> createKdfType(std::string_view name) {
    return withMembers(createClassOnlyType(name), kKdfMembers);
}

} // namespace orvek::services
