// Keys: the record's language type Key with its generation, construction from bytes,
// Ed25519 signatures and X25519 agreement, all through the library's raw-key interface.
#include "services/crypto_key.h"

#include "kernel/run_provider.h"
#include "kernel/security.h"
#include "kernel/task.h"
#include "services/crypto_evp.h"
#include "services/crypto_types.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>

namespace orvek::services {

namespace {

// The order must match the CryptoAlgo enum: cryptoAlgoNamed casts an index here to the enum and
// cryptoAlgoName indexes by it. "ed25519" sits at index 2, the value of CryptoAlgo::Ed25519; a new
// algorithm needs its place in both.
constexpr std::array<std::string_view, 4> kAlgoNames
    = {"aes256gcm", "chacha20poly1305", "ed25519", "x25519"};

// For the curve algorithms only: whatever is not Ed25519 is taken as X25519, so a symmetric
// algorithm must not reach this point.
int pkeyId(CryptoAlgo algo) {
    return algo == CryptoAlgo::Ed25519 ? EVP_PKEY_ED25519 : EVP_PKEY_X25519;
}

// The raw private or public bytes of a key the library holds; false when it will not give them.
bool rawKeyBytes(EVP_PKEY* pkey, bool isPrivate, SecretBytes& out) {
    // Capacity on the way in, bytes written on the way out; the check below therefore catches a
    // short result as well as a failed call.
    size_t len = kCurveKeySize;
    // Filled apart from the caller's buffer, so that out stays untouched when the library refuses.
    SecretBytes bytes(len);
    const int ok = isPrivate ? EVP_PKEY_get_raw_private_key(pkey, bytes.data(), &len)
                             : EVP_PKEY_get_raw_public_key(pkey, bytes.data(), &len);
    if (ok != 1 || len != kCurveKeySize) return false;
    out = std::move(bytes);
    return true;
}

// Takes the 32 raw bytes, which for Ed25519 means the seed alone and not the stored 64-byte form.
// Null when the library refuses them; the callers turn that into an error with takeEvpError.
PkeyPtr privatePkey(CryptoAlgo algo, std::span<const uint8_t> scalarOrSeed) {
    return PkeyPtr(EVP_PKEY_new_raw_private_key(
        pkeyId(algo), nullptr, scalarOrSeed.data(), scalarOrSeed.size()));
}

PkeyPtr publicPkey(CryptoAlgo algo, std::span<const uint8_t> bytes) {
    return PkeyPtr(EVP_PKEY_new_raw_public_key(pkeyId(algo), nullptr, bytes.data(), bytes.size()));
}

Ref<CryptoKey> makeKey(CryptoAlgo algo, SecretBytes material, bool isPrivate) {
    return makeRef<CryptoKey>(algo, std::move(material), isPrivate);
}

// A new curve key pair; the Ed25519 private key is its seed followed by its public key.
std::pair<Ref<CryptoKey>, Ref<CryptoKey>> generatePair(CryptoAlgo algo) {
    const char* who
        = algo == CryptoAlgo::Ed25519 ? "Key.generate ed25519: %w" : "Key.generate x25519: %w";
    PkeyPtr pkey(
        EVP_PKEY_Q_keygen(nullptr, nullptr, algo == CryptoAlgo::Ed25519 ? "ED25519" : "X25519"));
    SecretBytes priv, pub;
    if (!pkey || !rawKeyBytes(pkey.get(), true, priv) || !rawKeyBytes(pkey.get(), false, pub))
        raise(errorf(who, takeEvpError()));
    // The two halves are joined so that the stored key carries its public part: bytes 0 to 31 are
    // the seed, 32 to 63 the public key. An X25519 private key stays at its 32 bytes.
    if (algo == CryptoAlgo::Ed25519) {
        SecretBytes both(kEd25519PrivateSize);
        std::copy(priv.bytes().begin(), priv.bytes().end(), both.data());
        std::copy(pub.bytes().begin(), pub.bytes().end(), both.data() + kCurveKeySize);
        priv = std::move(both);
    }
    // Private first, public second; keyGenerate pushes them in this order.
    return {makeKey(algo, std::move(priv), true), makeKey(algo, std::move(pub), false)};
}

// The 64-byte Ed25519 private key of fromBytes: its second half must be the seed's public key,
// so a key can never sign under one public key and claim another.
Ref<CryptoKey> ed25519PrivateFromBytes(std::span<const uint8_t> bytes) {
    // The caller has already checked for 64 bytes; both this split and the comparison at offset 32
    // rely on it.
    const auto seed = bytes.first(kCurveKeySize);
    PkeyPtr pkey = privatePkey(CryptoAlgo::Ed25519, seed);
    SecretBytes pub;
    if (!pkey || !rawKeyBytes(pkey.get(), false, pub))
        raise(errorf("Key.fromBytes ed25519: %w", takeEvpError()));
    if (CRYPTO_memcmp(pub.data(), bytes.data() + kCurveKeySize, kCurveKeySize) != 0)
        raise(std::string("Key.fromBytes ed25519: public half does not match the seed"));
    // All 64 bytes are kept, not just the seed, so toBytes gives back what fromBytes was given.
    return makeKey(CryptoAlgo::Ed25519, SecretBytes(bytes), true);
}

// The length decides which half this is: 32 bytes make a public key even through fromBytes, and 64
// bytes a private one. A bare 32-byte seed is thus never read as a private key.
Ref<CryptoKey> ed25519FromBytes(std::span<const uint8_t> bytes, bool isPublic) {
    if (bytes.size() == kCurveKeySize)
        return makeKey(CryptoAlgo::Ed25519, SecretBytes(bytes), false);
    if (bytes.size() == kEd25519PrivateSize) {
        if (isPublic) raisef("Key.fromPublic: Ed25519 public key must be %d bytes", kCurveKeySize);
        return ed25519PrivateFromBytes(bytes);
    }
    raisef("Key.fromBytes ed25519: want %d (private) or %d (public) bytes, got %d",
        kEd25519PrivateSize, kCurveKeySize, bytes.size());
}

// Both halves of an X25519 pair are 32 bytes long, so the length cannot tell them apart and
// isPublic alone decides.
Ref<CryptoKey> x25519FromBytes(std::span<const uint8_t> bytes, bool isPublic) {
    if (bytes.size() != kCurveKeySize)
        raisef("Key.fromBytes x25519: want 32 bytes, got %d", bytes.size());
    // The private key is built once and dropped, only so that bytes the library refuses fail here
    // and not at the first agree. Public bytes first meet the library in x25519Agree.
    if (!isPublic && !privatePkey(CryptoAlgo::X25519, bytes))
        raise(errorf("Key.fromBytes x25519 private: %w", takeEvpError()));
    return makeKey(CryptoAlgo::X25519, SecretBytes(bytes), !isPublic);
}

} // namespace

// An unknown name gives nullopt and not an error, so each caller can raise one that names its own
// member.
std::optional<CryptoAlgo> cryptoAlgoNamed(std::string_view name) {
    for (size_t i = 0; i < kAlgoNames.size(); i++)
        if (kAlgoNames[i] == name) return static_cast<CryptoAlgo>(i);
    return std::nullopt;
}

std::string_view cryptoAlgoName(CryptoAlgo algo) {
    return kAlgoNames[static_cast<size_t>(algo)];
}

// One getter serves all four name properties; the code stored in each row of kKeyMembers says
// which name to return.
Value cryptoAlgoNameProperty(const Value&, int32_t algo) {
    return Value::ofStr(cryptoAlgoName(static_cast<CryptoAlgo>(algo)));
}

Type* CryptoKey::orvekType() const {
    return builtinType(BuiltinType::Key);
}

// A symmetric key counts as private. The algorithm itself is not checked here, so callers pass
// only the two symmetric ones, as keyFromBytes and keyGenerate do after sorting out the curves.
Ref<CryptoKey> newSymmetricKey(CryptoAlgo algo, std::span<const uint8_t> bytes) {
    if (bytes.size() != kSymmetricKeySize)
        raisef("Key: %s key must be %d bytes, got %d", cryptoAlgoName(algo), kSymmetricKeySize,
            bytes.size());
    return makeKey(algo, SecretBytes(bytes), true);
}

Ref<CryptoKey> keyFromBytes(
    std::string_view algorithm, std::span<const uint8_t> bytes, bool isPublic) {
    const std::optional<CryptoAlgo> algo = cryptoAlgoNamed(algorithm);
    if (!algo) raisef("Key.fromBytes: unknown algorithm %q", algorithm);
    switch (*algo) {
    case CryptoAlgo::X25519:
        return x25519FromBytes(bytes, isPublic);
    case CryptoAlgo::Ed25519:
        return ed25519FromBytes(bytes, isPublic);
    case CryptoAlgo::Aes256Gcm:
    case CryptoAlgo::ChaCha20Poly1305:
        // Both symmetric algorithms go on to the shared code below, where fromPublic is refused
        // because they have no public half.
        break;
    }
    if (isPublic) raisef("Key.fromPublic: not valid for symmetric algorithm %q", algorithm);
    return newSymmetricKey(*algo, bytes);
}

SecretBytes x25519Agree(std::span<const uint8_t> privateKey, std::span<const uint8_t> peer) {
    PkeyPtr own = privatePkey(CryptoAlgo::X25519, privateKey);
    if (!own) raise(errorf("Key.agree: private key: %w", takeEvpError()));
    PkeyPtr theirs = publicPkey(CryptoAlgo::X25519, peer);
    if (!theirs) raise(errorf("Key.agree: peer public key: %w", takeEvpError()));
    // The context belongs to our own private key; the peer is set only after derive_init, and the
    // derivation comes last. The chain of tests stops at the first failure, so a null context is
    // never used.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    SecretBytes secret(kCurveKeySize);
    size_t len = secret.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1
        || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1
        || EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1 || len != kCurveKeySize)
        raise(errorf("Key.agree: %w", takeEvpError()));
    // The library refuses the all-zero secret of a small-order peer; the check stays here too
    // so that no build of it can hand that secret out.
    static constexpr std::array<uint8_t, kCurveKeySize> kZero {};
    if (CRYPTO_memcmp(secret.data(), kZero.data(), kCurveKeySize) == 0)
        raise(errorf("Key.agree: %w", makeError("all-zero shared secret")));
    return secret;
}

namespace {

// The reference points into the object that v holds, so it must not outlive that value.
const CryptoKey& keyOf(const Value& v, std::string_view who) {
    const auto* key = v.as<CryptoKey>();
    if (!key) raiseArgMismatch(who, "Key", v);
    return *key;
}

// ( algorithm -- key ) for a symmetric algorithm, ( algorithm -- private public ) for a curve,
// with the public key on top.
void keyGenerate(RunFrame& f, const TypeObjPair&, int32_t) {
    EvpErrorScope clear;
    ValueStack& ds = f.rp->dataStack;
    const std::string name = popStringArg(ds, "Key.generate");
    const std::optional<CryptoAlgo> algo = cryptoAlgoNamed(name);
    if (!algo) raisef("Key.generate: unknown algorithm %q", name);
    if (isSymmetric(*algo)) {
        const SecretBytes bytes(secureRandomBytes(kSymmetricKeySize));
        ds.push(Value::of(newSymmetricKey(*algo, bytes.bytes())));
        return;
    }
    auto [priv, pub] = generatePair(*algo);
    ds.push(Value::of(priv));
    ds.push(Value::of(pub));
}

// `fromBytes` (sub-code 0) and `fromPublic` (1): ( algorithm bytes -- key ).
void keyFromBytesMember(RunFrame& f, const TypeObjPair&, int32_t isPublic) {
    EvpErrorScope clear;
    ValueStack& ds = f.rp->dataStack;
    const ByteInput bytes = popCryptoBytes(ds);
    const std::string name = popStringArg(ds, isPublic ? "Key.fromPublic" : "Key.fromBytes");
    ds.push(Value::of(keyFromBytes(name, bytes.bytes(), isPublic != 0)));
}

// ( -- bytes ), for private and public keys alike. The bytes do not say which half they are: those
// of an X25519 public key must go back through fromPublic, since fromBytes would make a private
// key of them.
void keyToBytes(RunFrame& f, const TypeObjPair& p, int32_t) {
    pushByteList(f.rp->dataStack, keyOf(p.obj, "Key.toBytes").material().bytes());
}

// ( message -- signature )
void keySign(RunFrame& f, const TypeObjPair& p, int32_t) {
    EvpErrorScope clear;
    ValueStack& ds = f.rp->dataStack;
    const ByteInput message = popCryptoBytes(ds);
    const CryptoKey& key = keyOf(p.obj, "Key.sign");
    // Both tests are needed, since symmetric and X25519 keys can be private too.
    if (key.algo() != CryptoAlgo::Ed25519 || !key.isPrivate())
        raise(std::string("Key.sign: requires Ed25519 private key"));
    // The library wants the seed alone, so the public half of the 64 stored bytes is left off.
    PkeyPtr pkey = privatePkey(CryptoAlgo::Ed25519, key.material().bytes().first(kCurveKeySize));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    std::vector<uint8_t> signature(kEd25519SignatureSize);
    size_t len = signature.size();
    // No digest is named because Ed25519 does its own hashing; it also takes the message in one
    // call and not in pieces.
    if (!pkey || !ctx
        || EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, pkey.get(), nullptr)
            != 1
        || EVP_DigestSign(ctx.get(), signature.data(), &len, message.data(), message.size()) != 1)
        raise(errorf("Key.sign: %w", takeEvpError()));
    pushByteList(ds, std::move(signature));
}

// Every failure gives false and not an error: a signature that is not 64 bytes, a key the library
// refuses, or a mismatch.
bool ed25519Verifies(const CryptoKey& key, const ByteInput& message, const ByteInput& signature) {
    if (signature.size() != kEd25519SignatureSize) return false;
    PkeyPtr pkey = publicPkey(CryptoAlgo::Ed25519, key.material().bytes());
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // Compared with 1 and not merely tested for non-zero, because the library may also return a
    // negative number on an error.
    return pkey && ctx
        && EVP_DigestVerifyInit_ex(
               ctx.get(), nullptr, nullptr, nullptr, nullptr, pkey.get(), nullptr)
        == 1
        && EVP_DigestVerify(
               ctx.get(), signature.data(), signature.size(), message.data(), message.size())
        == 1;
}

// ( message signature -- flag ). A private key is refused: its 64 bytes are not the raw public key
// that ed25519Verifies hands to the library.
void keyVerify(RunFrame& f, const TypeObjPair& p, int32_t) {
    EvpErrorScope clear;
    ValueStack& ds = f.rp->dataStack;
    const ByteInput signature = popCryptoBytes(ds);
    const ByteInput message = popCryptoBytes(ds);
    const CryptoKey& key = keyOf(p.obj, "Key.verify");
    if (key.algo() != CryptoAlgo::Ed25519 || key.isPrivate())
        raise(std::string("Key.verify: requires Ed25519 public key"));
    ds.push(Value::ofBool(ed25519Verifies(key, message, signature)));
}

// ( peer -- secret ), with our private key as the receiver. The secret is pushed as a plain byte
// list, not as a Key.
void keyAgree(RunFrame& f, const TypeObjPair& p, int32_t) {
    EvpErrorScope clear;
    ValueStack& ds = f.rp->dataStack;
    const Ref<CryptoKey> peer = popObjectArg<CryptoKey>(ds, "Key.agree", "Key");
    const CryptoKey& key = keyOf(p.obj, "Key.agree");
    if (key.algo() != CryptoAlgo::X25519 || !key.isPrivate())
        raise(std::string("Key.agree: requires X25519 private key receiver"));
    if (peer->algo() != CryptoAlgo::X25519 || peer->isPrivate())
        raise(std::string("Key.agree: peer must be X25519 public key"));
    const SecretBytes secret = x25519Agree(key.material().bytes(), peer->material().bytes());
    pushByteList(ds, secret.bytes());
}

constexpr int32_t algoCode(CryptoAlgo algo) {
    return static_cast<int32_t>(algo);
}

// The number in a row is handed to its function: an algorithm code for the name properties, and 0
// or 1 to tell fromBytes from fromPublic, which share one function.
constexpr MemberRow kKeyMembers[] = {
    classPropertyRow(
        "aes256gcm", "String", cryptoAlgoNameProperty, nullptr, algoCode(CryptoAlgo::Aes256Gcm)),
    classPropertyRow("chacha20poly1305", "String", cryptoAlgoNameProperty, nullptr,
        algoCode(CryptoAlgo::ChaCha20Poly1305)),
    classPropertyRow(
        "ed25519", "String", cryptoAlgoNameProperty, nullptr, algoCode(CryptoAlgo::Ed25519)),
    classPropertyRow(
        "x25519", "String", cryptoAlgoNameProperty, nullptr, algoCode(CryptoAlgo::X25519)),
    classMethodRow("generate", keyGenerate, 0, kCrypto),
    classMethodRow("fromBytes", keyFromBytesMember, 0, kCrypto),
    classMethodRow("fromPublic", keyFromBytesMember, 1, kCrypto),
    methodRow("toBytes", keyToBytes, 0, kCrypto),
    methodRow("sign", keySign, 0, kCrypto),
    methodRow("verify", keyVerify, 0, kCrypto),
    methodRow("agree", keyAgree, 0, kCrypto),
};

} // namespace

Ref<Type> createKeyType(std::string_view name) {
    return withMembers(pointerRecordType<CryptoKey>(name), kKeyMembers);
}

} // namespace orvek::services
