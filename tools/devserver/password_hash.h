#pragma once

#include <string_view>

#include "message_pipeline/core/bytes.h"

namespace tavik::devserver {

// A salted PBKDF2-HMAC-SHA-256 digest of an account password; the server keeps nothing else of it.
struct PasswordHash {
    Bytes salt;
    Bytes digest;

    static PasswordHash of(std::string_view password);
    // Constant-time comparison of the digest of `password` with this one.
    bool matches(std::string_view password) const;
};

// An account password may have 12 code points or more and at most 72 bytes of UTF-8.
bool acceptablePassword(std::string_view password);

}  // namespace tavik::devserver
