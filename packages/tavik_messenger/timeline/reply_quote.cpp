#include "tavik_messenger/timeline/reply_quote.h"

namespace tavik::reply_quote {

std::optional<std::int64_t> quotedSequence(std::string_view href) {
    constexpr std::string_view prefix = "#tavik-message-";
    if (!href.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = href.substr(prefix.size());
    if (digits.empty() || digits.size() > 15 || digits.front() == '0') return std::nullopt;
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace tavik::reply_quote
