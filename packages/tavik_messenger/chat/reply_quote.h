#pragma once

// The quoted message of a reply, kept per conversation by the chat screen.

#include <QString>

#include <cstdint>

namespace tavik {

struct ReplyQuote {
    std::int64_t sequence = 0;
    // The sender's display name at the time of the reply.
    QString author;
    QString text;

    friend bool operator==(const ReplyQuote&, const ReplyQuote&) = default;
};

}  // namespace tavik
