#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "message_pipeline/core/bytes.h"

namespace tavik::base64 {

// Standard alphabet with padding.
std::string encode(ByteView bytes);
// Strict: standard alphabet, padding required, no whitespace, and the text must be the one encode() gives
// for the decoded bytes (no stray bits in the last character). Anything else is a FormatError.
Bytes decode(std::string_view text);
std::optional<Bytes> tryDecode(std::string_view text);
// Length of encode() for n bytes.
constexpr std::size_t encodedLength(std::size_t n) {
    return (n + 2) / 3 * 4;
}

// URL-safe alphabet without padding (the form JSON Web Keys use); the same strictness.
std::string encodeUrl(ByteView bytes);
Bytes decodeUrl(std::string_view text);
std::optional<Bytes> tryDecodeUrl(std::string_view text);

}  // namespace tavik::base64
