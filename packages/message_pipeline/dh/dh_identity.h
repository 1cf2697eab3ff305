#pragma once

#include <qcoro/qcorotask.h>
#include <boost/json/object.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "message_pipeline/core/bytes.h"
#include "message_pipeline/core/secure_bytes.h"
#include "message_pipeline/dh/dh_key_vault.h"

namespace tavik {

namespace crypto {
class P256PrivateKey;
}

// The account's ECDH P-256 key pair. Immutable; copies share one private key object, which is the only key
// material of the DH layer that stays in memory.
class DhIdentity {
public:
    static constexpr std::size_t kSaltSize = 32;
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kMaxContextBytes = 1024;
    static constexpr std::size_t kMinPasswordCodePoints = 12;
    static constexpr std::size_t kMaxPasswordBytes = 1024;
    // What open accepts, in UTF-16 code units: longer texts are refused before any derivation.
    static constexpr std::size_t kMaxOpenPasswordLength = 1024;

    static QCoro::Task<DhIdentity> generate();
    // The identity sealed in `vault` for this server and user. FormatError("Invalid key vault") for a
    // password over 1,024 UTF-16 code units, a vault of another owner or one the strict reader refuses; a
    // wrong password or an altered vault fails the authenticated decryption (FormatError "Decryption
    // failed").
    static QCoro::Task<DhIdentity> open(boost::json::object vault, std::string password, std::string server,
                                        std::string userId);
    static QCoro::Task<DhIdentity> open(DhKeyVault vault, std::string password, std::string server,
                                        std::string userId);
    // The private key of `jwk` with the public key `publicHex`, which must belong to it
    // (FormatError "Key pair mismatch").
    static QCoro::Task<DhIdentity> fromJwk(boost::json::object jwk, std::string publicHex);
    static DhIdentity fromJwkNow(const boost::json::object& jwk, std::string_view publicHex);

    // 130 lowercase hex characters of the uncompressed point.
    const std::string& publicHex() const { return publicHex_; }

    // The 32-byte message key shared with the peer for this salt and context: HKDF-SHA256 over the ECDH
    // secret, with the suite label, both public keys in ascending order and the context as info.
    // FormatError("Invalid KDF context") unless the salt has 32 bytes and the context 1 to 1,024.
    QCoro::Task<SecureBytes> derive(std::string peerKeyHex, Bytes salt, std::string context) const;
    SecureBytes deriveNow(std::string_view peerKeyHex, ByteView salt, std::string_view context) const;

    // A new vault under a password of at least 12 code points and at most 1,024 UTF-8 bytes
    // (ArgumentError "Key password length"); PBKDF2 runs on a worker.
    QCoro::Task<DhKeyVault> seal(std::string password, std::string server, std::string userId) const;
    // seal with the salt and nonce given instead of drawn: for known-answer checks only. A salt and nonce
    // must never be used twice.
    QCoro::Task<DhKeyVault> sealWith(std::string password, std::string server, std::string userId, Bytes salt,
                                     Bytes nonce) const;

private:
    DhIdentity(std::shared_ptr<const crypto::P256PrivateKey> key, std::string publicHex);

    std::shared_ptr<const crypto::P256PrivateKey> key_;
    std::string publicHex_;
};

}  // namespace tavik
