#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "message_pipeline/core/bytes.h"

namespace tavik::hex {

// Lowercase hexadecimal.
std::string encode(ByteView bytes);
// Lowercase hex of even length only; anything else is a FormatError.
Bytes decode(std::string_view text);
std::optional<Bytes> tryDecode(std::string_view text);
bool isLowerHex(std::string_view text, std::size_t length);

}  // namespace tavik::hex
