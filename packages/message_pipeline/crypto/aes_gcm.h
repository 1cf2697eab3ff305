#pragma once

#include <cstddef>

#include "message_pipeline/core/bytes.h"
#include "message_pipeline/core/secure_bytes.h"

namespace tavik::crypto {

inline constexpr std::size_t kAesGcmKeySize = 32;
inline constexpr std::size_t kAesGcmNonceSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;

// AES-256-GCM with a 12-byte nonce; returns the ciphertext followed by the 16-byte tag.
// A key or nonce of another size is an ArgumentError. A nonce must never repeat under one key.
Bytes aesGcmSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad);

// Checks the tag and returns the plaintext. A failed check is FormatError("Decryption failed") and no
// plaintext survives it; input shorter than a tag is a FormatError as well.
SecureBytes aesGcmOpen(ByteView key, ByteView nonce, ByteView ciphertextAndTag, ByteView aad);

}  // namespace tavik::crypto
