/*
 * Encodes and decodes base64 in two alphabets through one shared encoder and one shared decoder.
 * The public functions only pick the alphabet and the padding rule: the standard decoder strips
 * padding before the shared body, the URL one passes its text straight in. The throwing decoders
 * wrap the optional ones, so both forms accept the same texts.
 */
#include "message_pipeline/core/base64.h"

#include <array>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/secure_bytes.h"

namespace tavik::base64 {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<std::int8_t, 256>;

constexpr Table makeTable(const char* alphabet) {
    Table t{};
    // Zero is the value of 'A', so characters outside the alphabet need a separate mark.
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}

constexpr Table kStdTable = makeTable(kStd);
constexpr Table kUrlTable = makeTable(kUrl);

std::string encodeWith(ByteView in, const char* alphabet, bool pad) {
    const std::size_t full = in.size() / 3;
    const std::size_t rest = in.size() - full * 3;
    // Four bytes make one full group with one byte left over: 8 characters with padding, 6
    // without.
    std::string out(full * 4 + (rest == 0 ? 0 : (pad ? 4 : rest + 1)), '\0');
    char* o = out.data();
    const std::uint8_t* p = in.data();
    for (std::size_t i = 0; i < full; ++i, p += 3, o += 4) {
        const std::uint32_t v = (p[0] << 16) | (p[1] << 8) | p[2];
        o[0] = alphabet[(v >> 18) & 63];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = alphabet[(v >> 6) & 63];
        o[3] = alphabet[v & 63];
    }
    if (rest > 0) {
        // The missing low bytes count as zero, which leaves the unused bits of the last character
        // zero, as decodeBody demands.
        const std::uint32_t v = (p[0] << 16) | (rest == 2 ? p[1] << 8 : 0);
        o[0] = alphabet[(v >> 18) & 63];
        o[1] = alphabet[(v >> 12) & 63];
        if (rest == 2) {
            o[2] = alphabet[(v >> 6) & 63];
        } else if (pad) {
            o[2] = '=';
        }
        if (pad) o[3] = '=';
    }
    return out;
}

// Decodes `text` whose padding has already been removed; refuses non-canonical trailing bits.
std::optional<Bytes> decodeBody(std::string_view text, const Table& table) {
    // A single leftover character carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out;
    // Covers the longest result (7 characters: 3 + 2 = 5 bytes), so push_back never reallocates
    // and leaves no partial copy behind that refuse() cannot reach.
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    // Decoded key material must not linger in freed memory when the text turns out malformed.
    auto refuse = [&out]() -> std::optional<Bytes> {
        secureWipe(out.data(), out.size());
        return std::nullopt;
    };
    for (char c : text) {
        const int v = table[static_cast<unsigned char>(c)];
        if (v < 0) return refuse();
        // Old bits may shift out of the top: at most the 12 lowest bits are still unread here.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
        }
    }
    // Leftover bits must be zero, or the text would not round-trip.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return refuse();
    return out;
}

}  // namespace

std::string encode(ByteView bytes) {
    return encodeWith(bytes, kStd, true);
}

std::optional<Bytes> tryDecode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // At most two are stripped; "A===" leaves "A=", which decodeBody refuses because '=' is in
        // neither alphabet.
        padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    }
    return decodeBody(text.substr(0, text.size() - padding), kStdTable);
}

Bytes decode(std::string_view text) {
    auto out = tryDecode(text);
    if (!out) throw FormatError("Invalid base64");
    return std::move(*out);
}

std::string encodeUrl(ByteView bytes) {
    return encodeWith(bytes, kUrl, false);
}

std::optional<Bytes> tryDecodeUrl(std::string_view text) {
    return decodeBody(text, kUrlTable);
}

Bytes decodeUrl(std::string_view text) {
    auto out = tryDecodeUrl(text);
    if (!out) throw FormatError("Invalid base64url");
    return std::move(*out);
}

}  // namespace tavik::base64
