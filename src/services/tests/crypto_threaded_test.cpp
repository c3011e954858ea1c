// Ciphers and keys are shared between tasks without a lock: one Cipher sealing and opening on
// several threads at once, and one Ed25519 key signing, must give every thread its own right
// answer, and a failure on one thread must not leave a reason behind for another.
#include "services/crypto_cipher.h"

#include <gtest/gtest.h>

#include <openssl/err.h>

#include <thread>

namespace orvek::services {
namespace {

std::vector<uint8_t> filled(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(seed + i * 31);
    return v;
}

TEST(CryptoThreaded, OneCipherSealsAndOpensOnManyThreadsAtOnce) {
    const std::vector<uint8_t> keyBytes = filled(kSymmetricKeySize, 3);
    for (const char* algo : {"aes256gcm", "chacha20poly1305"}) {
        const Ref<CryptoKey> key = keyFromBytes(algo, keyBytes, false);
        const Ref<CryptoCipher> cipher = newCipher(algo, key.get());
        constexpr int kThreads = 4;
        std::vector<int> good(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&, t] {
                const std::vector<uint8_t> nonce = filled(kNonceSize, static_cast<uint8_t>(t));
                for (int round = 0; round < 50; round++) {
                    const std::vector<uint8_t> text
                        = filled(1000 + t * 100 + round, static_cast<uint8_t>(round));
                    std::vector<uint8_t> sealed = cipher->seal(text, nonce, {});
                    std::vector<uint8_t> back;
                    const bool opened = cipher->open(sealed, nonce, {}, back);
                    sealed[0] ^= 1;
                    std::vector<uint8_t> none;
                    const bool forged = cipher->open(sealed, nonce, {}, none);
                    // A refused tag leaves nothing in this thread's error queue.
                    if (opened && back == text && !forged && ERR_peek_error() == 0) good[t]++;
                }
            });
        }
        for (std::thread& th : threads)
            th.join();
        for (int t = 0; t < kThreads; t++)
            EXPECT_EQ(good[t], 50) << algo << " thread " << t;
    }
}

TEST(CryptoThreaded, OneKeyAgreesOnManyThreadsAtOnce) {
    // RFC 7748 section 6.1: Alice's private key and Bob's public key.
    const std::vector<uint8_t> alice = {0x77, 0x07, 0x6d, 0x0a, 0x73, 0x18, 0xa5, 0x7d, 0x3c, 0x16,
        0xc1, 0x72, 0x51, 0xb2, 0x66, 0x45, 0xdf, 0x4c, 0x2f, 0x87, 0xeb, 0xc0, 0x99, 0x2a, 0xb1,
        0x77, 0xfb, 0xa5, 0x1d, 0xb9, 0x2c, 0x2a};
    const std::vector<uint8_t> bob = {0xde, 0x9e, 0xdb, 0x7d, 0x7b, 0x7d, 0xc1, 0xb4, 0xd3, 0x5b,
        0x61, 0xc2, 0xec, 0xe4, 0x35, 0x37, 0x3f, 0x83, 0x43, 0xc8, 0x5b, 0x78, 0x67, 0x4d, 0xad,
        0xfc, 0x7e, 0x14, 0x6f, 0x88, 0x2b, 0x4f};
    const Ref<CryptoKey> priv = keyFromBytes("x25519", alice, false);
    const Ref<CryptoKey> pub = keyFromBytes("x25519", bob, true);
    const SecretBytes want = x25519Agree(priv->material().bytes(), pub->material().bytes());
    std::vector<int> good(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; round++) {
                const SecretBytes got
                    = x25519Agree(priv->material().bytes(), pub->material().bytes());
                if (std::equal(got.bytes().begin(), got.bytes().end(), want.bytes().begin(),
                        want.bytes().end()))
                    good[t]++;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < 4; t++)
        EXPECT_EQ(good[t], 50) << "thread " << t;
}

} // namespace
} // namespace orvek::services
