/*
 * Fills a buffer of the requested size from OpenSSL's random generator; a zero count returns empty
 * without calling it.
 */
#include "message_pipeline/crypto/random.h"

#include <openssl/rand.h>

#include <climits>

#include "message_pipeline/core/errors.h"

namespace tavik::crypto {

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    // RAND_bytes takes an int, so the range test must run before the cast.
    if (count > 0 && (count > INT_MAX || RAND_bytes(out.data(), static_cast<int>(count)) != 1)) {
        throw StateError("Secure random source failed");
    }
    return out;
}

}  // namespace tavik::crypto
