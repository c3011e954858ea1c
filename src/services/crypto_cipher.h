// The Cipher record: an authenticated cipher (AES-256-GCM or ChaCha20-Poly1305) bound to a
// copy of its key. It keeps no state between calls, so tasks share one freely: every call
// sets up a context of its own with the nonce the caller gives.
#pragma once

#include "services/crypto_evp.h"
#include "services/crypto_key.h"

namespace orvek::services {

inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;

class CryptoCipher final : public Object {
public:
    CryptoCipher(CryptoAlgo algo, CipherPtr evp, SecretBytes key)
        : algo_(algo)
        , evp_(std::move(evp))
        , key_(std::move(key)) { }

    CryptoAlgo algo() const noexcept { return algo_; }
    // The cipher text followed by the tag.
    std::vector<uint8_t> seal(std::span<const uint8_t> plaintext, std::span<const uint8_t> nonce,
        std::span<const uint8_t> aad) const;
    // The plaintext, or false when the tag does not verify (nothing of the plaintext is kept).
    bool open(std::span<const uint8_t> sealed, std::span<const uint8_t> nonce,
        std::span<const uint8_t> aad, std::vector<uint8_t>& plaintext) const;

    std::string hostTypeName() const override { return "Cipher"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    CipherCtxPtr newContext(bool encrypt, std::span<const uint8_t> nonce) const;

    const CryptoAlgo algo_;
    const CipherPtr evp_;
    const SecretBytes key_;
};

// newCipher: the checks of Cipher.new in their order, then the library's cipher for the name.
Ref<CryptoCipher> newCipher(std::string_view algorithm, const CryptoKey* key);

} // namespace orvek::services
