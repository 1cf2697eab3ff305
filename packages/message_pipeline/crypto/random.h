#pragma once

#include <cstddef>

#include "message_pipeline/core/bytes.h"

namespace tavik::crypto {

// Bytes from the library's secure random source; throws StateError if it fails.
Bytes randomBytes(std::size_t count);

}  // namespace tavik::crypto
