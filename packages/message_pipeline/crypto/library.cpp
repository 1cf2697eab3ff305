#include "message_pipeline/crypto/library.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace tavik::crypto {

void keepLibraryUntilExit() {
    // Fails only when libcrypto cannot initialise at all; the first real use reports that.
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) ERR_clear_error();
}

}  // namespace tavik::crypto
