#pragma once

#include "message_pipeline/core/bytes.h"

namespace tavik::crypto {

// SHA-256 digest, 32 bytes.
Bytes sha256(ByteView data);

// HMAC-SHA-256, 32 bytes. Any key length, empty included.
Bytes hmacSha256(ByteView key, ByteView data);

}  // namespace tavik::crypto
