#pragma once

#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "message_pipeline/core/bytes.h"

namespace tavik {

// An identity sealed under a key password: AES-256-GCM over the private key's JSON Web Key, keyed by
// PBKDF2-HMAC-SHA256 of the password. The owner (server and user) travels in clear and is bound through the
// associated data.
struct DhKeyVault {
    static constexpr std::int64_t kVersion = 1;
    static constexpr std::uint32_t kIterations = 600000;
    static constexpr std::size_t kSaltSize = 32;
    static constexpr std::size_t kNonceSize = 12;
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kTagSize = 16;
    // Of the whole vault written as compact JSON, in UTF-16 code units.
    static constexpr std::size_t kMaxJsonLength = 16384;

    std::string server;
    std::string userId;
    std::string publicKey;  // 130 lowercase hex
    Bytes salt;
    Bytes nonce;
    Bytes ciphertext;  // ciphertext followed by the tag

    // Strict: exactly the eight keys, integer version 1 and iterations 600000, strings elsewhere, a public
    // key of 130 lowercase hex digits, salt and nonce of 32 and 12 bytes, a ciphertext holding at least a
    // tag, all base64 as the core reads it, and at most 16,384 characters in all. Anything else is
    // FormatError("Invalid key vault").
    static DhKeyVault fromJson(const boost::json::object& json);
    // Keys in the order version, server, user_id, public_key, iterations, salt, nonce, ciphertext.
    boost::json::object toJson() const;

    // The compact JSON array [vault label, 1, server, user id, public key] as UTF-8.
    static Bytes associatedData(std::string_view server, std::string_view userId, std::string_view publicKey);
    Bytes associatedData() const { return associatedData(server, userId, publicKey); }

    bool operator==(const DhKeyVault&) const = default;
};

}  // namespace tavik
