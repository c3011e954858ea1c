// The Key record: an algorithm, key bytes that the key owns and wipes when released, and
// whether the key is private; immutable once made, so tasks share keys freely. The host
// operations beside it make keys from bytes and run the X25519 function.
#pragma once

#include "kernel/value.h"
#include "services/crypto_bytes.h"

#include <optional>
#include <span>
#include <string_view>

namespace orvek::services {

enum class CryptoAlgo : uint8_t { Aes256Gcm, ChaCha20Poly1305, Ed25519, X25519 };

// The algorithm of a name, compared byte for byte.
std::optional<CryptoAlgo> cryptoAlgoNamed(std::string_view name);
std::string_view cryptoAlgoName(CryptoAlgo algo);
// The class property getter of an algorithm's name, its code in the row's index.
Value cryptoAlgoNameProperty(const Value&, int32_t algo);
constexpr bool isSymmetric(CryptoAlgo algo) {
    return algo == CryptoAlgo::Aes256Gcm || algo == CryptoAlgo::ChaCha20Poly1305;
}

inline constexpr size_t kSymmetricKeySize = 32;
inline constexpr size_t kCurveKeySize = 32;
inline constexpr size_t kEd25519PrivateSize = 64;
inline constexpr size_t kEd25519SignatureSize = 64;

class CryptoKey final : public Object {
public:
    CryptoKey(CryptoAlgo algo, SecretBytes material, bool isPrivate)
        : algo_(algo)
        , material_(std::move(material))
        , isPrivate_(isPrivate) { }

    CryptoAlgo algo() const noexcept { return algo_; }
    const SecretBytes& material() const noexcept { return material_; }
    bool isPrivate() const noexcept { return isPrivate_; }

    // No natural text: the printer's generic form names the type alone, never the bytes.
    std::string hostTypeName() const override { return "Key"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    const CryptoAlgo algo_;
    const SecretBytes material_;
    const bool isPrivate_;
};

// newSymmetricKey: exactly 32 bytes, else "Key: %s key must be %d bytes, got %d".
Ref<CryptoKey> newSymmetricKey(CryptoAlgo algo, std::span<const uint8_t> bytes);
// keyFromBytes: the key of `fromBytes` (isPublic false) and `fromPublic` (true).
Ref<CryptoKey> keyFromBytes(
    std::string_view algorithm, std::span<const uint8_t> bytes, bool isPublic);
// x25519Agree: the 32-byte X25519 function of the private bytes and the peer's public bytes.
SecretBytes x25519Agree(std::span<const uint8_t> privateKey, std::span<const uint8_t> peer);

} // namespace orvek::services
