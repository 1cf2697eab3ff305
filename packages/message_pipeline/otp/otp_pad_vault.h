#pragma once

#include <qcoro/qcorotask.h>
#include <boost/json/object.hpp>

#include <string>

#include "message_pipeline/core/bytes.h"
#include "message_pipeline/otp/otp_pad.h"

namespace tavik {

// A pad sealed under a password: AES-256-GCM under a PBKDF2-SHA256 key (600,000 iterations) over the pad
// document's compact JSON, bound to the pad's server, the sealing account's user id and the pad id.
struct OtpPadVault {
    Bytes salt;        // 32 bytes
    Bytes nonce;       // 12 bytes
    Bytes ciphertext;  // ciphertext and 16-byte tag

    // Exactly "version" (the integer 1), "salt", "nonce" and "ciphertext" (strict base64 of 32 bytes, 12
    // bytes and at least a tag); anything else is FormatError "Invalid vault".
    static OtpPadVault fromJson(const boost::json::object& object);
    // Keys in the order version, salt, nonce, ciphertext.
    boost::json::object toJson() const;

    bool operator==(const OtpPadVault&) const = default;
};

// Seals the pad for the account `userId`; the result is the vault's JSON form. The password must have at
// least 12 code points and at most 1,024 bytes of UTF-8 (ArgumentError "Password must contain at least 12
// characters"). The key derivation runs on a worker.
QCoro::Task<boost::json::object> sealOtp(OtpPad pad, std::string password, std::string userId);

// Opens a vault sealed for `server`, `userId` and `padId`: FormatError "Invalid vault" for a malformed vault,
// the password rule of sealOtp, the decryption's FormatError for a wrong password or a vault of another
// server, user or pad, the pad file's errors, and StateError "Wrong pad" when the pad inside does not carry
// that id and server or does not name the user.
QCoro::Task<OtpPad> openOtp(boost::json::object vault, std::string password, std::string server,
                            std::string userId, std::string padId);

}  // namespace tavik
