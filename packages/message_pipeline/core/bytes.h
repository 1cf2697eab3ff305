/*
 * Converts between text and raw bytes one to one, with no check of the encoding.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Borrows the memory of `s`, which must outlive the view; toBytes copies instead.
inline ByteView asBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline Bytes toBytes(std::string_view s) {
    auto v = asBytes(s);
    return Bytes(v.begin(), v.end());
}
inline std::string toString(ByteView b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace tavik
