#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "message_pipeline/core/bytes.h"
#include "message_pipeline/core/secure_bytes.h"

namespace tavik::crypto {

// PBKDF2-HMAC-SHA-256 over the password's bytes as given (no normalisation). Blocks for as long as the
// iteration count asks: on the event loop, use pbkdf2Sha256OnWorker. `iterations` and `length` must be at
// least 1 (ArgumentError otherwise).
SecureBytes pbkdf2Sha256(std::string_view password, ByteView salt, std::uint32_t iterations,
                         std::size_t length);

// The same derivation on a worker thread, awaited on the loop. The password copy taken here is wiped once it
// has been moved into a zeroising buffer, before the first suspension.
QCoro::Task<SecureBytes> pbkdf2Sha256OnWorker(std::string password, Bytes salt, std::uint32_t iterations,
                                              std::size_t length);

}  // namespace tavik::crypto
