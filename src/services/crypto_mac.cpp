// Message authentication: the class-only type Mac with HMAC-SHA-256, whose check compares
// tags in a time that does not depend on where they differ.
#include "kernel/run_provider.h"
#include "kernel/security.h"
#include "kernel/task.h"
#include "services/crypto_bytes.h"
#include "services/crypto_evp.h"
#include "services/crypto_key.h"
#include "services/crypto_types.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>

namespace orvek::services {

namespace {

constexpr std::string_view kHmacSha256 = "hmacSha256";
constexpr size_t kHmacSha256Size = 32;

EVP_MAC* hmac() {
    static const MacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    return mac.get();
}

// The key of a Mac member: a Key's own bytes, whatever its algorithm, or byte input.
struct MacKey {
    Ref<CryptoKey> key;
    ByteInput bytes;
    std::span<const uint8_t> view() const { return key ? key->material().bytes() : bytes.bytes(); }
};

MacKey popMacKey(ValueStack& ds) {
    Value v = ds.pop();
    if (auto* key = v.as<CryptoKey>()) return {Ref<CryptoKey>(key), {}};
    return {nullptr, cryptoBytesFromStackCell(v)};
}

// macHash: the tag of the message under the key bytes.
std::vector<uint8_t> macHash(
    std::string_view algorithm, std::span<const uint8_t> key, std::span<const uint8_t> message) {
    if (algorithm != kHmacSha256) raisef("Mac.hash: unknown algorithm %q", algorithm);
    MacCtxPtr ctx(hmac() ? EVP_MAC_CTX_new(hmac()) : nullptr);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end()};
    // An empty key is a key of no bytes, which the library takes only through a pointer.
    static constexpr uint8_t kNoKey = 0;
    std::vector<uint8_t> tag(kHmacSha256Size);
    size_t len = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), key.empty() ? &kNoKey : key.data(), key.size(), params) != 1
        || EVP_MAC_update(ctx.get(), message.data(), message.size()) != 1
        || EVP_MAC_final(ctx.get(), tag.data(), &len, tag.size()) != 1 || len != kHmacSha256Size)
        raise(errorf("Mac.hash: %w", takeEvpError()));
    return tag;
}

// macVerify: a tag of another length is false; equal lengths are compared whole.
bool macVerify(std::string_view algorithm, std::span<const uint8_t> key,
    std::span<const uint8_t> message, std::span<const uint8_t> tag) {
    const std::vector<uint8_t> want = macHash(algorithm, key, message);
    if (tag.size() != want.size()) return false;
    return CRYPTO_memcmp(want.data(), tag.data(), want.size()) == 0;
}

Value macName(const Value&, int32_t) {
    return Value::ofStr(kHmacSha256);
}

// ( algorithm key message -- tag )
void macHashMember(RunFrame& f, const TypeObjPair&, int32_t) {
    EvpErrorScope clear;
    ValueStack& ds = f.rp->dataStack;
    const ByteInput message = popCryptoBytes(ds);
    const MacKey key = popMacKey(ds);
    const std::string name = popStringArg(ds, "Mac.hash");
    pushByteList(ds, macHash(name, key.view(), message.bytes()));
}

// ( algorithm key message tag -- flag )
void macVerifyMember(RunFrame& f, const TypeObjPair&, int32_t) {
    EvpErrorScope clear;
    ValueStack& ds = f.rp->dataStack;
    const ByteInput tag = popCryptoBytes(ds);
    const ByteInput message = popCryptoBytes(ds);
    const MacKey key = popMacKey(ds);
    const std::string name = popStringArg(ds, "Mac.verify");
    ds.push(Value::ofBool(macVerify(name, key.view(), message.bytes(), tag.bytes())));
}

constexpr MemberRow kMacMembers[] = {
    classPropertyRow("hmacSha256", "String", macName),
    classMethodRow("hash", macHashMember, 0, kCrypto),
    classMethodRow("verify", macVerifyMember, 0, kCrypto),
};

} // namespace

Ref<Type> createMacType(std::string_view name) {
    return withMembers(createClassOnlyType(name), kMacMembers);
}

} // namespace orvek::services
