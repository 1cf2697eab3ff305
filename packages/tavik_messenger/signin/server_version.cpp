/*
 * Picks the version out of a server answer and shortens it at a code point boundary, so valid
 * UTF-8 stays valid.
 */
#include "tavik_messenger/signin/server_version.h"

#include "message_pipeline/core/json.h"

namespace tavik::server_version {

namespace {

// The first `count` code points of valid UTF-8 text, or all of it.
std::size_t prefixBytes(const std::string& text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Continuation bytes (10xxxxxx) do not count. For "aéb" and a count of 2, the bytes 61 C3
        // A9 62 give index 3, where the third code point starts.
        if ((byte & 0xC0) != 0x80 && seen++ == count) return i;
    }
    return text.size();
}

}  // namespace

std::optional<std::string> read(const boost::json::object& answer) {
    const boost::json::value* value = answer.if_contains("version");
    if (value == nullptr) return std::nullopt;
    std::string text;
    if (value->is_string())
        text = std::string(value->get_string());
    else if (!value->is_null())
        text = json::compact(*value);
    const std::size_t cut = prefixBytes(text, kMaxShown);
    if (cut < text.size()) {
        text.resize(cut);
        // The mark comes on top of the limit, so a shortened text has 201 code points.
        text += "\u2026";
    }
    return text;
}

}  // namespace tavik::server_version
