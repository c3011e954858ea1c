// Authenticated ciphers: the Cipher record's sealing and opening, and its language type.
#include "services/crypto_cipher.h"

#include "kernel/run_provider.h"
#include "kernel/security.h"
#include "kernel/task.h"
#include "services/crypto_types.h"
#include "types/builtin_creators.h"
#include "types/dynamic_object.h"
#include "types/member_table.h"

#include <climits>

namespace orvek::services {

namespace {

// The library counts lengths in ints: longer inputs go through in pieces.
constexpr size_t kPiece = size_t {1} << 30;

// Seals and opens messages with an authenticated cipher and offers that to the language. newCipher
// checks a key and binds a copy of it to a fetched algorithm; seal and open then each take a fresh
// context from newContext, feed the additional data first and the text second through updateAll,
// and finish with the tag that follows the cipher text. The words at the end read their fields
// from a parameter record, and cipherDecrypt turns a failed open into a result pair instead of a
// fault.
bool updateAll(EVP_CIPHER_CTX* ctx, bool encrypt, uint8_t* out, std::span<const uint8_t> in) {
    // An empty input makes no library call and succeeds, so absent additional data needs no
    // special case. An input of 2^30 + 5 bytes goes in as two pieces, of 2^30 and 5 bytes.
    for (size_t at = 0; at < in.size(); at += kPiece) {
        const int n = static_cast<int>(std::min(kPiece, in.size() - at));
        int written = 0;
        const int ok = encrypt
            ? EVP_EncryptUpdate(ctx, out ? out + at : nullptr, &written, in.data() + at, n)
            : EVP_DecryptUpdate(ctx, out ? out + at : nullptr, &written, in.data() + at, n);
        // These ciphers give one byte out for each byte in, which lets one offset serve both
        // buffers; any other count is taken as a failure.
        if (ok != 1 || written != n) return false;
    }
    return true;
}

} // namespace

Type* CryptoCipher::orvekType() const {
    return builtinType(BuiltinType::Cipher);
}

// Returns null on failure so that seal and open can each raise under their own member name. The
// library reads the nonce through a bare pointer, so it must hold kNonceSize bytes; readNonce
// checks this for the words.
CipherCtxPtr CryptoCipher::newContext(bool encrypt, std::span<const uint8_t> nonce) const {
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    const int ok = encrypt
        ? EVP_EncryptInit_ex2(ctx.get(), evp_.get(), key_.data(), nonce.data(), nullptr)
        : EVP_DecryptInit_ex2(ctx.get(), evp_.get(), key_.data(), nonce.data(), nullptr);
    if (!ctx || ok != 1) return nullptr;
    return ctx;
}

std::vector<uint8_t> CryptoCipher::seal(std::span<const uint8_t> plaintext,
    std::span<const uint8_t> nonce, std::span<const uint8_t> aad) const {
    // The tag goes straight after the text, so 4 bytes of plaintext give 20 bytes, with the tag at
    // offset 4.
    std::vector<uint8_t> out(plaintext.size() + kTagSize);
    CipherCtxPtr ctx = newContext(true, nonce);
    int tail = 0;
    // The order matters: additional data goes in before the text, and the tag can be read only
    // once the final call has run. That final call adds no bytes for these ciphers, so it may
    // point at the tag's place.
    if (!ctx || !updateAll(ctx.get(), true, nullptr, aad)
        || !updateAll(ctx.get(), true, out.data(), plaintext)
        || EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &tail) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize),
               out.data() + plaintext.size())
            != 1)
        raise(errorf("Cipher.encrypt: %w", takeEvpError()));
    return out;
}

bool CryptoCipher::open(std::span<const uint8_t> sealed, std::span<const uint8_t> nonce,
    std::span<const uint8_t> aad, std::vector<uint8_t>& plaintext) const {
    // Anything shorter than a tag cannot be a sealed message, and the subtraction below would wrap
    // around.
    if (sealed.size() < kTagSize) return false;
    const size_t n = sealed.size() - kTagSize;
    // The library reads the expected tag from a writable buffer.
    uint8_t tag[kTagSize];
    std::copy(sealed.begin() + static_cast<ptrdiff_t>(n), sealed.end(), tag);
    std::vector<uint8_t> out(n);
    CipherCtxPtr ctx = newContext(false, nonce);
    // A context that cannot be set up is a library failure and faults; after this point each
    // failed step reads as a message that did not authenticate.
    if (!ctx) raise(errorf("Cipher.decrypt: %w", takeEvpError()));
    int tail = 0;
    // The expected tag has to be set before the final call, because that call does the comparison;
    // until it returns 1 the decrypted bytes in out are unverified.
    const bool ok = updateAll(ctx.get(), false, nullptr, aad)
        && updateAll(ctx.get(), false, out.data(), sealed.first(n))
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), tag)
            == 1
        && EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &tail) == 1;
    if (!ok) {
        // Text that failed authentication is nobody's: it is wiped, never handed out.
        wipeBytes(out.data(), out.size());
        return false;
    }
    plaintext = std::move(out);
    return true;
}

Ref<CryptoCipher> newCipher(std::string_view algorithm, const CryptoKey* key) {
    if (!key) raise(std::string("Cipher.new: nil key"));
    // The name and the key's algorithm must agree, so from here on the key alone decides which
    // cipher is fetched.
    if (cryptoAlgoName(key->algo()) != algorithm)
        raisef("Cipher.new: key algorithm %q does not match cipher %q", cryptoAlgoName(key->algo()),
            algorithm);
    if (!key->isPrivate())
        raise(std::string("Cipher.new: requires symmetric / private key material"));
    if (key->material().size() != kSymmetricKeySize)
        raisef(
            "Cipher.new: key must be %d bytes, got %d", kSymmetricKeySize, key->material().size());
    CipherPtr evp;
    if (key->algo() == CryptoAlgo::Aes256Gcm) {
        evp.reset(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
        if (!evp) raise(errorf("Cipher.new aes256gcm: %w", takeEvpError()));
    } else if (key->algo() == CryptoAlgo::ChaCha20Poly1305) {
        evp.reset(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr));
        if (!evp) raise(errorf("Cipher.new %s: %w", algorithm, takeEvpError()));
    } else {
        raisef("Cipher.new: unknown algorithm %q", algorithm);
    }
    // Setting the key up once here reports a refusal where the cipher is made.
    CipherCtxPtr probe(EVP_CIPHER_CTX_new());
    // No nonce is given here: the key is set alone, and each message brings its own nonce in
    // newContext.
    if (!probe
        || EVP_EncryptInit_ex2(probe.get(), evp.get(), key->material().data(), nullptr, nullptr)
            != 1)
        raise(errorf("Cipher.new %s: %w", algorithm, takeEvpError()));
    return makeRef<CryptoCipher>(key->algo(), std::move(evp), SecretBytes(key->material().bytes()));
}

namespace {

const CryptoCipher& cipherOf(const Value& v, std::string_view who) {
    const auto* c = v.as<CryptoCipher>();
    if (!c) raiseArgMismatch(who, "Cipher", v);
    return *c;
}

void cipherNew(RunFrame& f, const TypeObjPair&, int32_t) {
    EvpErrorScope clear;
    ValueStack& ds = f.rp->dataStack;
    // The key is on top of the stack with the name beneath it, so it is popped first.
    const Ref<CryptoKey> key = popObjectArg<CryptoKey>(ds, "Cipher.new", "Key");
    const std::string name = popStringArg(ds, "Cipher.new");
    ds.push(Value::of(newCipher(name, key.get())));
}

void cipherNonceSize(RunFrame& f, const TypeObjPair& p, int32_t) {
    cipherOf(p.obj, "Cipher.nonceSize");
    f.rp->dataStack.push(Value::ofInt(static_cast<int32_t>(kNonceSize)));
}

void cipherGenerateNonce(RunFrame& f, const TypeObjPair& p, int32_t) {
    EvpErrorScope clear;
    cipherOf(p.obj, "Cipher.generateNonce");
    pushByteList(f.rp->dataStack, secureRandomBytes(kNonceSize));
}

// The nonce field, of exactly the cipher's nonce size.
ByteInput readNonce(const DynamicObject& record, std::string_view who) {
    ByteInput nonce = cryptoDORequiredBytes(&record, "nonce");
    if (nonce.size() != kNonceSize)
        raisef("%s: nonce must be %d bytes, got %d", who, kNonceSize, nonce.size());
    return nonce;
}

void cipherEncrypt(RunFrame& f, const TypeObjPair& p, int32_t) {
    EvpErrorScope clear;
    ValueStack& ds = f.rp->dataStack;
    const Ref<DynamicObject> record = popParams(ds, "Cipher.encrypt");
    const CryptoCipher& cipher = cipherOf(p.obj, "Cipher.encrypt");
    // This read has to come before readNonce: it faults on a null record, which the next line
    // would dereference.
    const ByteInput plaintext = cryptoDORequiredBytes(record.get(), "plaintext");
    const ByteInput nonce = readNonce(*record, "Cipher.encrypt");
    const ByteInput aad = cryptoDOOptionalBytes(record.get(), "aad");
    pushByteList(ds, cipher.seal(plaintext.bytes(), nonce.bytes(), aad.bytes()));
}

void cipherDecrypt(RunFrame& f, const TypeObjPair& p, int32_t) {
    EvpErrorScope clear;
    ValueStack& ds = f.rp->dataStack;
    const Ref<DynamicObject> record = popParams(ds, "Cipher.decrypt");
    const CryptoCipher& cipher = cipherOf(p.obj, "Cipher.decrypt");
    const ByteInput sealed = cryptoDORequiredBytes(record.get(), "ciphertext");
    const ByteInput nonce = readNonce(*record, "Cipher.decrypt");
    const ByteInput aad = cryptoDOOptionalBytes(record.get(), "aad");
    std::vector<uint8_t> plaintext;
    // A failed tag is an ordinary outcome, not a fault: the message goes below and false on top,
    // where a success leaves the plaintext and true.
    if (!cipher.open(sealed.bytes(), nonce.bytes(), aad.bytes(), plaintext)) {
        ds.push(Value::ofStr("authentication failed"));
        ds.push(Value::ofBool(false));
        return;
    }
    pushByteList(ds, std::move(plaintext));
    ds.push(Value::ofBool(true));
}

// The two algorithm properties share one getter and differ only in name and in the CryptoAlgo
// number on the row.
constexpr MemberRow kCipherMembers[] = {
    classPropertyRow("aes256gcm", "String", cryptoAlgoNameProperty, nullptr,
        static_cast<int32_t>(CryptoAlgo::Aes256Gcm)),
    classPropertyRow("chacha20poly1305", "String", cryptoAlgoNameProperty, nullptr,
        static_cast<int32_t>(CryptoAlgo::ChaCha20Poly1305)),
    classMethodRow("new", cipherNew, 0, kCrypto),
    methodRow("nonceSize", cipherNonceSize, 0, kCrypto),
    methodRow("generateNonce", cipherGenerateNonce, 0, kCrypto),
    methodRow("encrypt", cipherEncrypt, 0, kCrypto),
    methodRow("decrypt", cipherDecrypt, 0, kCrypto),
};

} // namespace

Ref<Type> createCipherType(std::string_view name) {
    return withMembers(pointerRecordType<CryptoCipher>(name), kCipherMembers);
}

} // namespace orvek::services
