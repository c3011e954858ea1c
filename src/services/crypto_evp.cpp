// The reason texts of the library's failures, read from the thread's error queue.
#include "services/crypto_evp.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace orvek::services {

void keepOpenSslUpToExit() {
    // The first initialisation decides whether an exit handler is registered; later ones, with
    // whatever options the other clients pass, leave that choice alone. The call is the first
    // into the library, which loads it (kernel/lazy_objects.h): when that faults, the set-up is
    // left undone for the next caller to try.
    [[maybe_unused]] static const int once = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

std::string takeEvpReason() {
    // The first entry is where the failure began; later ones only say who passed it on.
    const unsigned long first = ERR_get_error();
    ERR_clear_error();
    if (first == 0) return "unknown error";
    const char* reason = ERR_reason_error_string(first);
    if (reason) return reason;
    return "error " + std::to_string(ERR_GET_REASON(first));
}

Error takeEvpError() {
    return makeError(takeEvpReason());
}

EvpErrorScope::~EvpErrorScope() {
    ERR_clear_error();
}

} // namespace orvek::services
