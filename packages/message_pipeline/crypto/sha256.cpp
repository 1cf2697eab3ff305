/*
 * One-shot SHA-256 and HMAC-SHA-256 through OpenSSL's EVP layer: each function sizes its result
 * first and returns it only when OpenSSL reports success and exactly 32 bytes written.
 */
#include "message_pipeline/crypto/sha256.h"

#include <openssl/evp.h>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/crypto/openssl_support.h"

namespace tavik::crypto {

namespace {
constexpr std::size_t kDigestSize = 32;
}

Bytes sha256(ByteView data) {
    Bytes out(kDigestSize);
    unsigned int written = 0;
    if (EVP_Digest(detail::nonNull(data), data.size(), out.data(), &written, EVP_sha256(), nullptr) != 1 ||
        written != kDigestSize) {
        detail::fail<StateError>("SHA-256 failed");
    }
    return out;
}

Bytes hmacSha256(ByteView key, ByteView data) {
    Bytes out(kDigestSize);
    std::size_t written = 0;
    // Success here is a non-null pointer to the output, unlike EVP_Digest, which signals it with
    // 1.
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, detail::nonNull(key), key.size(),
                  detail::nonNull(data), data.size(), out.data(), out.size(), &written) == nullptr ||
        written != kDigestSize) {
        detail::fail<StateError>("HMAC-SHA-256 failed");
    }
    return out;
}

}  // namespace tavik::crypto
