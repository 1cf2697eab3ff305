#pragma once

// Hex text, secure random bytes and public-key fingerprints as the key layer and its callers use them.

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "message_pipeline/core/bytes.h"

namespace tavik::dh_helpers {

// Uncompressed P-256 point: 0x04, X, Y.
inline constexpr std::size_t kPublicKeySize = 65;
inline constexpr std::size_t kMaxRandomBytes = 65536;

// Exactly 2n lowercase hex digits; anything else is FormatError("Invalid encoding").
Bytes parseHex(std::string_view text, std::size_t n);
// Lowercase hex.
std::string hexBytes(ByteView bytes);
// n bytes from the secure random source; more than 65,536 in one call is an ArgumentError.
Bytes randomBytes(std::size_t n);
// SHA-256 of the 65 point bytes as 64 lowercase hex characters; the text must be 130 lowercase hex digits.
std::string publicFingerprint(std::string_view publicKeyHex);
// Completes when the text is 130 lowercase hex digits of a point on P-256; FormatError otherwise.
QCoro::Task<void> validateDhPublicKey(std::string publicKeyHex);

}  // namespace tavik::dh_helpers
