// Owning wrappers of the library contexts and keys the cryptography members use, and the
// reading of the thread's error queue into the reason text of a fault.
#pragma once

#include "kernel/error.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <string>

namespace orvek::services {

template <class T, void (*Free)(T*)> struct EvpFree {
    void operator()(T* p) const noexcept { Free(p); }
};
template <class T, void (*Free)(T*)> using EvpOwned = std::unique_ptr<T, EvpFree<T, Free>>;

using PkeyPtr = EvpOwned<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = EvpOwned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = EvpOwned<EVP_MD_CTX, EVP_MD_CTX_free>;
using CipherPtr = EvpOwned<EVP_CIPHER, EVP_CIPHER_free>;
using CipherCtxPtr = EvpOwned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using MdPtr = EvpOwned<EVP_MD, EVP_MD_free>;
using MacPtr = EvpOwned<EVP_MAC, EVP_MAC_free>;
using MacCtxPtr = EvpOwned<EVP_MAC_CTX, EVP_MAC_CTX_free>;
using KdfPtr = EvpOwned<EVP_KDF, EVP_KDF_free>;
using KdfCtxPtr = EvpOwned<EVP_KDF_CTX, EVP_KDF_CTX_free>;

// The reason of the library's most recent failure on this thread, taken from its error queue,
// which is emptied. A failure that left no entry reads "unknown error".
std::string takeEvpReason();
// The same as an error value, for the "%w" of a fault.
Error takeEvpError();

// Sets the library up so that it stays whole until the process has ended: by default it tears
// its state down in an exit handler, which would run while pips may still be inside it, and
// which leaves the per-thread state of every thread that ends afterwards unfreed. Every path
// into the library (the members here, the HTTP client, the database client) calls this before
// its first call; only the first call that succeeds has an effect. Faults as any word does when
// the library cannot be loaded.
void keepOpenSslUpToExit();

// Empties the thread's error queue when a member ends, however it ends, so no entry of one
// call is read as the reason of another.
class EvpErrorScope {
public:
    EvpErrorScope() { keepOpenSslUpToExit(); }
    EvpErrorScope(const EvpErrorScope&) = delete;
    EvpErrorScope& operator=(const EvpErrorScope&) = delete;
    ~EvpErrorScope();
};

} // namespace orvek::services
