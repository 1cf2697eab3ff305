#pragma once

// What the targets do with their input before the checks of their own: see it as text, read it as the
// JSON object most answers are, and hold a reader to taking exactly the inputs it should.
#include <boost/json/object.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik::fuzz {

inline std::string_view inputText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each newline, every piece kept: the last one too, empty after a final newline.
inline std::vector<std::string_view> inputLines(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = inputText(data, size);
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        lines.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// What `read` returns, or nothing when it refuses with `Refusal` (an input the target passes over).
template <typename Refusal = Error, typename Read>
std::optional<std::invoke_result_t<Read&>> readOrNone(Read&& read) {
    try {
        return read();
    } catch (const Refusal&) {
        return std::nullopt;
    }
}

// The text as one JSON object, or nothing when it is none.
inline std::optional<boost::json::object> inputObject(std::string_view text) {
    return readOrNone([&] { return json::parseObject(text); });
}

inline std::optional<boost::json::object> inputObject(const std::uint8_t* data, std::size_t size) {
    return inputObject(inputText(data, size));
}

// What `read` returns, or nothing when it refuses with `Refusal`; it must take the input exactly when the
// target found it well formed, and anything else is a fault of the reader.
template <typename Refusal = Error, typename Read>
std::optional<std::invoke_result_t<Read&>> readExactlyWhen(bool wellFormed, Read&& read) {
    std::optional<std::invoke_result_t<Read&>> taken = readOrNone<Refusal>(read);
    if (taken.has_value() != wellFormed) __builtin_trap();
    return taken;
}

}  // namespace tavik::fuzz
