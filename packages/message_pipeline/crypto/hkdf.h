#pragma once

#include <cstddef>

#include "message_pipeline/core/bytes.h"
#include "message_pipeline/core/secure_bytes.h"

namespace tavik::crypto {

// HKDF-SHA-256 (extract then expand). An empty salt means a hash-length block of zeros.
// `length` must be 1 to 8160 (255 blocks) and `info` at most 32 KiB (libcrypto's limit); anything else is an
// ArgumentError.
SecureBytes hkdfSha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length);

}  // namespace tavik::crypto
