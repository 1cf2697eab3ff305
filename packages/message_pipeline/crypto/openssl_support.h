#pragma once

// Internal to crypto/: small glue shared by the libcrypto-backed modules. Not for callers outside crypto/.

#include <openssl/err.h>

#include <climits>
#include <cstddef>
#include <string>

#include "message_pipeline/core/bytes.h"

namespace tavik::crypto::detail {

// libcrypto treats a null pointer as "parameter absent" in places (HMAC key, KDF key, GCM input), even with a
// zero length; an empty input must still be an empty input.
inline const unsigned char* nonNull(ByteView bytes) {
    static const unsigned char kEmpty[1] = {0};
    return bytes.empty() ? kEmpty : bytes.data();
}

inline bool fitsInt(std::size_t n) {
    return n <= static_cast<std::size_t>(INT_MAX);
}

// Drops what libcrypto queued for this thread, so a later caller on the thread (Qt's TLS backend reads the
// same queue) does not see our stale errors, then throws. The message never carries library detail or data.
template <typename E>
[[noreturn]] void fail(const std::string& message) {
    ERR_clear_error();
    throw E(message);
}

}  // namespace tavik::crypto::detail
