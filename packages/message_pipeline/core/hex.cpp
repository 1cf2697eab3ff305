/*
 * Converts bytes to lowercase hex and back; decode() only turns an empty tryDecode() result into
 * an exception, and one digit lookup, which rejects uppercase, serves both decoding and
 * isLowerHex().
 */
#include "message_pipeline/core/hex.h"

#include "message_pipeline/core/errors.h"

namespace tavik::hex {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string encode(ByteView bytes) {
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return out;
}

std::optional<Bytes> tryDecode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = nibble(text[2 * i]);
        const int lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "2f" gives hi 2 and lo 15, so (2 << 4) | 15 is 47.
        out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return out;
}

Bytes decode(std::string_view text) {
    auto out = tryDecode(text);
    if (!out) throw FormatError("Invalid hex");
    return std::move(*out);
}

// The length counts characters, not bytes, and may be odd here although tryDecode() refuses odd
// lengths.
bool isLowerHex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text) {
        if (nibble(c) < 0) return false;
    }
    return true;
}

}  // namespace tavik::hex
