#pragma once

// Pad files made in memory: deterministic material (splitmix64, so every row differs from every other) and a
// JSON object that the cases change before writing it.

#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/bytes.h"
#include "message_pipeline/core/json.h"

namespace tavik::test {

inline constexpr const char* kPadId = "00112233445566778899aabbccddeeff";
inline constexpr const char* kServer = "https://chat.example";

inline Bytes padMaterial(std::int64_t rows, std::uint64_t seed = 1) {
    Bytes out(static_cast<std::size_t>(rows) * 2 * 4132);
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < out.size(); i += 8) {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        for (std::size_t k = 0; k < 8 && i + k < out.size(); ++k)
            out[i + k] = static_cast<std::uint8_t>(z >> (8 * k));
    }
    return out;
}

// The seven keys in the order the pad writers use.
inline boost::json::object padObject(std::int64_t rows, std::uint64_t seed = 1) {
    boost::json::object pad;
    pad["format"] = "tavik-otp-v1";
    pad["pad_id"] = kPadId;
    pad["rows"] = rows;
    pad["row_bytes"] = 4132;
    pad["users"] = boost::json::array{"alice", "bob"};
    pad["server"] = kServer;
    pad["material"] = base64::encode(padMaterial(rows, seed));
    return pad;
}

inline std::string padText(std::int64_t rows, std::uint64_t seed = 1) {
    return json::compact(padObject(rows, seed));
}

}  // namespace tavik::test
