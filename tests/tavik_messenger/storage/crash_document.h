#pragma once

// The documents that the crash test's writer rewrites: large, and each generation's text differs from its
// neighbours' throughout (item texts and count), so a mixture of two of them cannot pass check().

#include <boost/json.hpp>

#include <cstdint>
#include <string>

namespace tavik::test::crash_document {

inline std::size_t itemCount(std::int64_t generation) {
    return generation % 2 == 0 ? 36000 : 30000;
}

inline std::string item(std::int64_t generation, std::size_t index) {
    std::string text = "g" + std::to_string(generation) + "-i" + std::to_string(index) + "-";
    text.append(80, static_cast<char>('a' + generation % 26));
    return text;
}

inline std::string make(std::int64_t generation) {
    std::string out = "{\"generation\":" + std::to_string(generation) + ",\"items\":[";
    const std::size_t count = itemCount(generation);
    out.reserve(count * 100);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        out += '"';
        out += item(generation, i);
        out += '"';
    }
    out += "],\"tail\":" + std::to_string(generation) + "}";
    return out;
}

// The document's generation when it is one complete document, else -1.
inline std::int64_t check(const boost::json::object& document) {
    const auto* generation = document.if_contains("generation");
    const auto* tail = document.if_contains("tail");
    const auto* items = document.if_contains("items");
    if (generation == nullptr || !generation->is_int64() || tail == nullptr || *tail != *generation ||
        items == nullptr || !items->is_array()) {
        return -1;
    }
    const std::int64_t g = generation->get_int64();
    const auto& array = items->get_array();
    if (array.size() != itemCount(g)) return -1;
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (!array[i].is_string() || array[i].get_string() != item(g, i)) return -1;
    }
    return g;
}

}  // namespace tavik::test::crash_document
