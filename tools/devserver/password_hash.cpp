/*
 * Derives salted digests of passwords and checks passwords against them. PasswordHash::of draws a
 * fresh salt and keeps it beside the digest, and matches repeats the derivation with that salt.
 * The iteration count is not kept with the hash, so hashes made under another count no longer
 * match.
 */
#include "devserver/password_hash.h"
#include "message_pipeline/core/utf8.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "message_pipeline/core/errors.h"

namespace tavik::devserver {
namespace {

// A test server answers on the event loop: a modest count keeps sign-in fast while the hash stays salted
// and slow to reverse.
constexpr int kIterations = 20'000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kDigestBytes = 32;

Bytes derive(std::string_view password, const Bytes& salt) {
    Bytes digest(kDigestBytes);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), kIterations, EVP_sha256(),
                          static_cast<int>(digest.size()), digest.data()) != 1) {
        throw StateError("Password hashing failed");
    }
    return digest;
}

}  // namespace

PasswordHash PasswordHash::of(std::string_view password) {
    PasswordHash hash;
    hash.salt.resize(kSaltBytes);
    if (RAND_bytes(hash.salt.data(), static_cast<int>(hash.salt.size())) != 1) {
        throw StateError("Random source failed");
    }
    hash.digest = derive(password, hash.salt);
    return hash;
}

bool PasswordHash::matches(std::string_view password) const {
    const Bytes candidate = derive(password, salt);
    // The sizes are compared first because CRYPTO_memcmp reads digest.size() bytes from both
    // sides; an empty digest therefore matches no password.
    return candidate.size() == digest.size() &&
           CRYPTO_memcmp(candidate.data(), digest.data(), digest.size()) == 0;
}

bool acceptablePassword(std::string_view password) {
    // The lower limit counts code points and the upper one bytes: 18 four-byte characters (72
    // bytes) pass, 19 (76 bytes) do not.
    return utf8::codePointCount(password) >= 12 && password.size() <= 72;
}

}  // namespace tavik::devserver
