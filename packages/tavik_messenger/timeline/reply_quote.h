#pragma once

// The anchor a reply quote links to: "#tavik-message-" and the quoted message's sequence.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavik::reply_quote {

// The sequence of a quote anchor: 1 to 15 digits, the first not 0; none for anything else.
std::optional<std::int64_t> quotedSequence(std::string_view href);

}  // namespace tavik::reply_quote
