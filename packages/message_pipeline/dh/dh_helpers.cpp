/*
 * Thin wrappers over the hex, random and crypto layers that add this layer's limits. Public keys
 * pass through parseHex, which settles length and case before any hashing or point parsing.
 */
#include "message_pipeline/dh/dh_helpers.h"

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/crypto/p256.h"
#include "message_pipeline/crypto/random.h"
#include "message_pipeline/crypto/sha256.h"

namespace tavik::dh_helpers {

Bytes parseHex(std::string_view text, std::size_t n) {
    if (!hex::isLowerHex(text, 2 * n)) throw FormatError("Invalid encoding");
    return hex::decode(text);
}

std::string hexBytes(ByteView bytes) {
    return hex::encode(bytes);
}

Bytes randomBytes(std::size_t n) {
    if (n > kMaxRandomBytes) throw ArgumentError("Too many random bytes");
    return crypto::randomBytes(n);
}

std::string publicFingerprint(std::string_view publicKeyHex) {
    // Hashes the 65 decoded bytes, not the 130 hex characters.
    return hex::encode(crypto::sha256(parseHex(publicKeyHex, kPublicKeySize)));
}

QCoro::Task<void> validateDhPublicKey(std::string publicKeyHex) {
    // The parsed key is discarded: only a throw matters, and it reaches the caller through the
    // awaited task.
    crypto::P256PublicKey::fromRaw(parseHex(publicKeyHex, kPublicKeySize));
    co_return;
}

}  // namespace tavik::dh_helpers
